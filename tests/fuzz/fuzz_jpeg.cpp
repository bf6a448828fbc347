// The JPEG decoder wrapper: a damaged picture gives a null image and a reason, never a
// jump out of the decoder through freed state.
#include "FuzzInput.h"
#include "help/JpegImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    DecodeJpeg(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), &error);
    return 0;
}
