// Placeholder: state, properties, failure convention, loading.
#include "tavrine/resize.hpp"

namespace tavrine {

Resize::Resize() = default;
Resize::~Resize() = default;
void Resize::record_failure(const std::exception_ptr&) {}
std::string Resize::CopyRight() const { return {}; }
std::int32_t Resize::Free() { return 1; }
bool Resize::FileDownload(Variant&) { return false; }
Variant Resize::LoadSoucePic(const std::string&) { return {}; }
Variant Resize::LoadImgMarkPic(const std::string&) { return {}; }
std::int32_t Resize::GetSourceInfo(Variant&, Variant&) { return 0; }

}  // namespace tavrine
