// The frame codec on text from the line: hex pairs, checksums and the ASCII frame check
// take any bytes without reading out of bounds; text that is no hex is refused with the
// codec's own error, which the window reports.
#include "FuzzInput.h"
#include "modbus/FrameCodec.h"

namespace {
template <typename Call>
void Refusable(Call call)
{
    try {
        call();
    } catch (const FrameCodec::HexConversionError &) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromLatin1(bytes);
    FrameCodec::HexTextToByte(text);
    FrameCodec::Crc16OfBytes(bytes);
    FrameCodec::HasNonHexChar(text);
    FrameCodec::IsAllDigits(text);
    FrameCodec::RightChars(text, static_cast<int>(size % 7));
    FrameCodec::LeftChars(text, static_cast<int>(size % 5));
    Refusable([&] { FrameCodec::HexPairsToBytes(text); });
    Refusable([&] { FrameCodec::LrcOfHexText(text); });
    Refusable([&] { FrameCodec::AsciiFrame(text); });
    Refusable([&] { FrameCodec::RtuFrame(text); });
    return 0;
}
