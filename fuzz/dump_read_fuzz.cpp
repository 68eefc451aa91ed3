// The readers of varnok-dump (.QGK, XTF, .S7P and .S7B) on any bytes, as a
// file of any of the four names: recognising, walking the records and printing
// them must never crash or read outside a buffer, and every line printed must
// be valid UTF-8 (the printer passes names and texts through and replaces
// broken bytes). Option byte: bit 0 and bit 2 pick the name, bit 1 asks for
// every sample.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tools/dump/dump_formats.h"
#include "tools/dump/json_line.h"

namespace {

bool ValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        if (n == 3) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return false;
        }
        if (n == 4) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnok::dump;
    static varnok::fuzzing::ScratchFile file("input.bin");
    if (size < 1) return 0;
    // The input doubles as a name: the printer must keep it valid UTF-8.
    const std::string_view text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
    if (!ValidUtf8(Quote(text))) std::abort();

    if (!file.Write(data + 1, size - 1)) return 0;
    DumpContext context;
    static constexpr const char* kNames[] = {"input.qgk", "input.xtf", "input.s7p", "input.s7b"};
    context.Path = kNames[(data[0] & 1) | ((data[0] >> 1) & 2)];
    context.Fd = file.Fd();
    context.FileSize = int64_t(size - 1);
    context.Options.Samples = (data[0] & 2) != 0;
    context.Emit = [](const std::string& json) {
        if (!ValidUtf8(json)) std::abort();
    };
    context.Problem = [](int64_t, const std::string&) {};
    const std::span<const uint8_t> lead(data + 1, std::min<size_t>(size - 1, 16));
    // As varnok-dump picks: the content first, the name when no content matches.
    const DumpFormat* chosen = nullptr;
    for (const DumpFormat& format : DumpFormats())
        if (!chosen && format.RecogniseContent(lead)) chosen = &format;
    for (const DumpFormat& format : DumpFormats())
        if (!chosen && format.RecogniseName(context.Path)) chosen = &format;
    if (chosen) chosen->Dump(context);
    return 0;
}
