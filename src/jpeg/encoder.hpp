// The encoder's records and its implementation: every field and every step, for the
// encoder's own sources and its tests. Hosts see only tavrine/jpeg.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "tavrine/error.hpp"
#include "tavrine/jpeg.hpp"
#include "tavrine/variant.hpp"

namespace tavrine {

struct QuantTable {
    std::array<std::int16_t, 64> Values{};  // zigzag order
    std::array<float, 64> Multipliers{};    // zigzag order: raw AAN output -> quantized value
};

struct ComponentInfo {
    std::int32_t Id = 0;
    std::int32_t HSampling = 0;
    std::int32_t VSampling = 0;
    std::int32_t QuantTableIndex = 0;
    // 64 values per block in zigzag order, blocks in raster order.
    std::vector<std::int16_t> Coefficients;
};

struct HuffmanTable {
    std::array<std::uint8_t, 16> Bits{};
    std::array<std::uint8_t, 256> HuffVal{};
    std::array<std::int32_t, 256> CodeMask{};  // by symbol: value of the code's leading bit
    std::array<std::int32_t, 256> Code{};      // by symbol: the code, right-aligned; -1 for none
};

// Symbol counts 0..255 and the reserved pseudo-symbol 256.
using FrequencyArray = std::array<std::int32_t, 257>;

// The encoder's state as one plain record; the encoder's steps and its tests read and set
// every field.
struct cJpegFields {
    std::int32_t QualityValue = 0;
    std::array<std::int16_t, 64> LuminanceBase{};
    std::array<std::int16_t, 64> ChrominanceBase{};
    std::array<std::int32_t, 64> ZigZagIndex{};  // row * 8 + column -> zigzag position
    std::array<double, 8> DctDescale{};
    std::array<QuantTable, 4> QuantTables{};
    std::int32_t SamplePrecision = 0;
    std::int32_t ImageWidth = 0;
    std::int32_t ImageHeight = 0;
    std::int32_t ComponentCount = 0;
    std::int32_t MaxHSampling = 0;
    std::int32_t MaxVSampling = 0;
    std::vector<ComponentInfo> Components;
    std::string CommentText;  // UTF-8
    std::array<HuffmanTable, 4> DcTables{};
    std::array<HuffmanTable, 4> AcTables{};
    std::vector<std::uint8_t> OutputBytes;
    std::int32_t OutputPosition = 0;
    std::int32_t BitBuffer = 0;
    std::int32_t BitMask = 128;
    std::array<float, 64> DctBlock{};
};

class cJpeg::Impl : public cJpegFields {
public:
    Impl();

    // The members of cJpeg.
    void Quality(std::int32_t value);
    std::int32_t Quality() const { return QualityValue; }
    void SetSamplingFrequencies(std::int32_t H1, std::int32_t V1, std::int32_t H2, std::int32_t V2,
                                std::int32_t H3, std::int32_t V3);
    void Comment(const std::string& text);
    std::string Comment() const { return CommentText; }
    // 0 on success, 1 when the working surface or its bitmap cannot be made.
    std::int32_t SampleHDC(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
                           std::int32_t lSrcLeft = 0, std::int32_t lSrcTop = 0);
    // 0 written, 1 empty name, 2 a file of that name exists, 3 failed (no file left). Never
    // throws.
    std::int32_t SaveFile(const std::string& FileName) noexcept;
    // The stream followed by two zero bytes.
    Bytes SaveBinary();
    // SaveFile's stream in memory.
    Bytes SaveStream();

    // The encoder's steps, each driven on its own by the tests.
    void PrepareQuantTable(std::int32_t index);
    void ForwardDct();
    void QuantizeBlock(std::vector<std::int16_t>& coefficients, std::int32_t& position,
                       const std::array<float, 64>& multipliers);
    void BuildOptimalTable(HuffmanTable& table, FrequencyArray& frequencies);
    void ExpandHuffmanTable(HuffmanTable& table, std::int32_t maxSymbol);

    using List = std::span<const std::int32_t>;
    std::int32_t OptimizeHuffmanTables(List ScanComponents, List DcSelectors, List AcSelectors,
                                       std::int32_t First, std::int32_t Last);
    void WriteScans(List ScanComponents, List DcSelectors, List AcSelectors, std::int32_t First,
                    std::int32_t Last);
    void EncodeSingleScan(std::int32_t component, std::int32_t dcTable, std::int32_t acTable);
    void EncodeInterleavedScan(List ScanComponents, List DcSelectors, List AcSelectors,
                               std::int32_t first, std::int32_t last);
    void EncodeBlock(const std::vector<std::int16_t>& coefficients, std::int32_t& position,
                     std::int32_t& predictor, std::int32_t dcTable, std::int32_t acTable);
    void ResetBitWriter();
    void PutBits(std::int32_t mask, std::int32_t value);
    void FlushBits();
    void CountDcSymbols(const std::vector<std::int16_t>& coefficients, FrequencyArray& counts);
    void CountDcSymbolsInterleaved(const std::vector<std::int16_t>& coefficients,
                                   FrequencyArray& counts, std::int32_t H, std::int32_t V);
    void CountAcSymbols(const std::vector<std::int16_t>& coefficients, FrequencyArray& counts);

    void WriteMarker(std::int32_t code);
    void WriteJfifHeader();
    void WriteComment(const std::string& text);
    void WriteQuantTable(std::int32_t segmentStart, std::int32_t table);
    void WriteFrameHeader(std::int32_t code);
    void WriteHuffmanTable(std::int32_t segmentStart, std::int32_t table, bool isAc);

    // SampleHDC(lHDC, lWidth, lHeight) for a surface that does not change before the saves (the
    // output methods' canvas): from a 24-bit source the blocks go into the packed store below
    // instead of Components' Coefficients, which stay empty. The saves write the same stream.
    std::int32_t SamplePacked(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight);

    // Rows of a picture made in order by the caller into the encoder's window surface: rows
    // first .. first + count - 1, row first + k at top + k * step, which is row
    // surface_row + k (from the top) of the surface dc.
    struct RowBand {
        std::uint8_t* top;
        std::ptrdiff_t step;
        std::uint32_t dc;
        std::int32_t surface_row;
        std::int64_t first, count;
        std::uint8_t* row(std::int64_t y) const { return top + (y - first) * step; }
    };
    using RowSource = std::function<void(const RowBand&)>;
    // SamplePacked for a 24-bit picture of lWidth x lHeight that is never whole: `rows` is
    // asked for each row once, top to bottom, a band at a time, and the blocks and the saves
    // are those of SamplePacked on a surface holding the whole picture. Whatever `rows` throws
    // comes through; 1 when a working surface cannot be made.
    std::int32_t SampleRows(std::int32_t lWidth, std::int32_t lHeight, const RowSource& rows);

    // Entries appended through a pointer: room is made before each block row, and nothing is
    // written ahead, so the reserved pages that are never written are never backed.
    struct EntryStore {
        platform::BulkArray<std::uint32_t> data;
        std::size_t size = 0, capacity = 0;
        EntryStore() = default;
        EntryStore(const EntryStore& other);
        EntryStore(EntryStore&&) = default;
        EntryStore& operator=(const EntryStore& other);
        EntryStore& operator=(EntryStore&&) = default;
        // Room for n more, the entries kept.
        void make_room(std::size_t n);
    };
    // A component's blocks in stored order as their DC values and their AC symbols as coded
    // entries (jpeg::block_entries), with the AC symbol counts made while sampling.
    struct PackedComponent {
        std::vector<std::int16_t> dc;
        EntryStore entries;
        std::vector<std::size_t> row_start;  // index in entries of each block row's first one
        FrequencyArray ac_counts{};
        bool uncodable = false;  // an entry has symbol 256
    };
    // Empty unless the last sampling was SamplePacked's.
    std::vector<PackedComponent> packed_;

    // The fixed comments of the two saves.
    static const std::string& FileComment();
    static const std::string& BinaryComment();

    // The plain blocks of a save in a packed store, as its statistics pass made it: the coding
    // pass then codes them without categorising them again. Incomplete (and not used) when the
    // entries would take more room than the budget.
    struct ScanSymbols {
        std::vector<PackedComponent> packed;
        bool complete = false;
    };

private:
    void assemble(const std::string& fixedComment);
    // SamplePacked's bookkeeping around sample(packed), which fills the store (false: 1).
    template <class Sample>
    std::int32_t sample_packed(std::int32_t lWidth, std::int32_t lHeight, Sample&& sample);
    // OptimizeHuffmanTables, keeping the symbols in `kept` when it is given.
    std::int32_t optimize_tables(List ScanComponents, List DcSelectors, List AcSelectors,
                                 std::int32_t First, std::int32_t Last, ScanSymbols* kept);
    // WriteScans from the symbols its optimize_tables kept when they are complete.
    void write_scans(List ScanComponents, List DcSelectors, List AcSelectors,
                     std::int32_t First, std::int32_t Last, const ScanSymbols& kept);
    // The two scan coders on checked lists, from `store` (the plain blocks when it is null).
    void encode_single(std::int32_t component, std::int32_t dcTable, std::int32_t acTable,
                       const std::vector<PackedComponent>* store);
    void encode_interleaved(List ScanComponents, List DcSelectors, List AcSelectors,
                            std::int32_t first, std::int32_t last,
                            const std::vector<PackedComponent>* store);

    // Set by a SampleHDC that returned 1: the size is the new one, the coefficients are not.
    bool coefficients_stale_ = false;
};

}  // namespace tavrine
