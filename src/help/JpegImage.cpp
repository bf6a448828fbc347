/*
 * Decodes JPEG bytes into an RGB QImage through libjpeg's in-memory source. libjpeg's default exit
 * on a fatal error is replaced by a longjmp back into decodeInto, so a damaged file gives a null
 * image and a text reason instead of ending the program. DecodeJpeg refuses empty input and wraps
 * the reason in a sentence. DecodeJpegFile reads the whole file first and puts the path in front
 * of any reason.
 */
#include "help/JpegImage.h"

#include <QFile>

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// Larger pictures are refused rather than decoded into a huge allocation.
constexpr JDIMENSION kMaxSide = 16384;

// The error manager libjpeg sees. base must stay the first member: onError casts the
// jpeg_error_mgr pointer held in cinfo.err back to the whole struct.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's exit on fatal errors. It formats the library's message into the
// manager, then jumps to the setjmp in decodeInto, so it never returns to libjpeg.
void onError(j_common_ptr cinfo)
{
    auto *manager = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings and trace messages are dropped rather than printed, and decoding goes on.
void ignoreWarning(j_common_ptr, int) {}

// Decodes into *image. libjpeg reports errors by jumping back to the setjmp below, so
// this function keeps no object with a destructor of its own: the image and the
// message live in the caller.
bool decodeInto(const unsigned char *bytes, unsigned long size, QImage *image, char *reason, std::size_t reasonSize)
{
    jpeg_decompress_struct cinfo;
    ErrorManager manager;
    cinfo.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = onError;
    manager.base.emit_message = ignoreWarning;
    manager.message[0] = '\0';
    // setjmp returns nonzero only when onError jumps back. The formatted message is then copied
    // out and the decompressor freed.
    if (setjmp(manager.jump)) {
        std::snprintf(reason, reasonSize, "%s", manager.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, size);
    jpeg_read_header(&cinfo, TRUE);
    // Checked after the header is read but before start_decompress, so an oversized picture is
    // refused before any pixel memory is taken. For example, 20000 x 100 is refused because its
    // width exceeds 16384.
    if (cinfo.image_width > kMaxSide || cinfo.image_height > kMaxSide) {
        std::snprintf(reason, reasonSize, "the picture is %u x %u pixels, larger than %u x %u",
                      unsigned(cinfo.image_width), unsigned(cinfo.image_height), unsigned(kMaxSide),
                      unsigned(kMaxSide));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Asking for RGB output gives three bytes per pixel, which matches Format_RGB888, so rows can
    // be written straight into the image's scanlines.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    if (image->isNull()) {
        std::snprintf(reason, reasonSize, "there is not enough memory for the picture");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Reads one row per call. output_scanline counts the rows already read, so each row lands in
    // the image line of the same index.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

QImage DecodeJpeg(const QByteArray &data, QString *error)
{
    if (data.isEmpty()) {
        *error = QStringLiteral("the picture file is empty");
        return QImage();
    }
    QImage image;
    // Room for libjpeg's longest message plus this file's own size message. It is zero-filled, so
    // a reason that is never written reads as empty.
    char reason[JMSG_LENGTH_MAX + 64] = {};
    if (!decodeInto(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long>(data.size()),
                    &image, reason, sizeof reason)) {
        *error = QStringLiteral("the picture is not a readable JPEG image (%1)").arg(QString::fromLocal8Bit(reason));
        return QImage();
    }
    return image;
}

QImage DecodeJpegFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return QImage();
    }
    QString reason;
    const QImage image = DecodeJpeg(file.readAll(), &reason);
    if (image.isNull())
        *error = QStringLiteral("%1: %2").arg(path, reason);
    return image;
}
