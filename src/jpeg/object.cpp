// cJpeg: the host's object, each member handed to the implementation.
#include "jpeg/encoder.hpp"

namespace tavrine {

// Each cJpeg owns one Impl through impl_, made here, so the forwarding members below dereference
// it without a check.
cJpeg::cJpeg() : impl_(std::make_unique<Impl>()) {}
cJpeg::~cJpeg() = default;
// Copies the Impl itself, not the pointer, so later changes to one object do not reach the other.
cJpeg::cJpeg(const cJpeg& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
// Assigns into the existing Impl instead of replacing it, so a reference obtained from impl_of
// stays valid.
cJpeg& cJpeg::operator=(const cJpeg& other) {
    *impl_ = *other.impl_;
    return *this;
}

void cJpeg::Quality(std::int32_t value) { impl_->Quality(value); }
std::int32_t cJpeg::Quality() const { return impl_->Quality(); }
void cJpeg::SetSamplingFrequencies(std::int32_t H1, std::int32_t V1, std::int32_t H2,
                                   std::int32_t V2, std::int32_t H3, std::int32_t V3) {
    impl_->SetSamplingFrequencies(H1, V1, H2, V2, H3, V3);
}
void cJpeg::Comment(const std::string& text) { impl_->Comment(text); }
std::string cJpeg::Comment() const { return impl_->Comment(); }
std::int32_t cJpeg::SampleHDC(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
                              std::int32_t lSrcLeft, std::int32_t lSrcTop) {
    return impl_->SampleHDC(lHDC, lWidth, lHeight, lSrcLeft, lSrcTop);
}
// An exception that escaped the Impl call would end the program here, because of noexcept.
std::int32_t cJpeg::SaveFile(const std::string& FileName) noexcept {
    return impl_->SaveFile(FileName);
}
Bytes cJpeg::SaveBinary() { return impl_->SaveBinary(); }
Bytes cJpeg::SaveStream() { return impl_->SaveStream(); }

cJpeg::Impl& impl_of(cJpeg& j) { return *j.impl_; }

}  // namespace tavrine
