/*
 * Reads, writes, builds and checks the 18-byte little-endian wave format record with its trailing
 * extra bytes, and renders it as text. fromBytes() relies on recordSize(), which reads only the
 * length field, to know how many bytes belong to the record.
 */
#include "capture/WaveFormat.h"

#include <QtEndian>

namespace tellux {

namespace {
constexpr qsizetype kExtraSizeOffset = 16;
} // namespace

WaveFormat WaveFormat::pcm(quint32 samplesPerSec, quint16 bitsPerSample, quint16 channels) {
    WaveFormat format;
    format.channels = channels;
    format.samplesPerSec = samplesPerSec;
    format.bitsPerSample = bitsPerSample;
    // 22050 Hz, 16 bits, mono gives a block align of 2 and 44100 bytes per second.
    format.blockAlign = quint16(channels * bitsPerSample / 8);
    format.avgBytesPerSec = samplesPerSec * format.blockAlign;
    return format;
}

std::optional<qsizetype> WaveFormat::recordSize(QByteArrayView bytes) {
    if (bytes.size() < kBaseSize)
        return std::nullopt;
    // The extra size counts only the bytes after the 18, so an extra size of 2 makes a 20-byte
    // record.
    return kBaseSize + qFromLittleEndian<quint16>(bytes.data() + kExtraSizeOffset);
}

std::optional<WaveFormat> WaveFormat::fromBytes(QByteArrayView bytes) {
    const std::optional<qsizetype> size = recordSize(bytes);
    // Input shorter than the record claims gives none, rather than reading past its end.
    if (!size || bytes.size() < *size)
        return std::nullopt;
    const char* p = bytes.data();
    WaveFormat format;
    format.formatTag = qFromLittleEndian<quint16>(p);
    format.channels = qFromLittleEndian<quint16>(p + 2);
    format.samplesPerSec = qFromLittleEndian<quint32>(p + 4);
    format.avgBytesPerSec = qFromLittleEndian<quint32>(p + 8);
    format.blockAlign = qFromLittleEndian<quint16>(p + 12);
    format.bitsPerSample = qFromLittleEndian<quint16>(p + 14);
    format.extra = bytes.sliced(kBaseSize, *size - kBaseSize).toByteArray();
    return format;
}

QByteArray WaveFormat::toBytes() const {
    QByteArray bytes(kBaseSize, '\0');
    char* p = bytes.data();
    qToLittleEndian<quint16>(formatTag, p);
    qToLittleEndian<quint16>(channels, p + 2);
    qToLittleEndian<quint32>(samplesPerSec, p + 4);
    qToLittleEndian<quint32>(avgBytesPerSec, p + 8);
    qToLittleEndian<quint16>(blockAlign, p + 12);
    qToLittleEndian<quint16>(bitsPerSample, p + 14);
    // The extra size is taken from extra itself, so a record read by fromBytes() writes back the
    // same length field.
    qToLittleEndian<quint16>(quint16(extra.size()), p + kExtraSizeOffset);
    return bytes + extra;
}

bool WaveFormat::isRecordablePcm() const {
    // Each derived field must match its rule: 44.1 kHz stereo 16-bit needs a block align of 4 and
    // 176400 bytes per second.
    return formatTag == kPcm && (channels == 1 || channels == 2) &&
           (bitsPerSample == 8 || bitsPerSample == 16) && samplesPerSec > 0 &&
           blockAlign == channels * bitsPerSample / 8 && avgBytesPerSec == samplesPerSec * blockAlign;
}

QString WaveFormat::text() const {
    // Three zero-padded decimals: 22050 gives "22.050" and 8000 gives "8.000".
    const QString rate = QStringLiteral("%1.%2 kHz")
                             .arg(samplesPerSec / 1000)
                             .arg(samplesPerSec % 1000, 3, 10, QLatin1Char('0'));
    const QString layout = channels == 1   ? QStringLiteral("Mono")
                           : channels == 2 ? QStringLiteral("Stereo")
                                           : QStringLiteral("%1 channels").arg(channels);
    // Bytes per second round to the nearest KB: (44100 + 512) / 1024 = 43.
    return QStringLiteral("%1, %2 Bit, %3, %4 KB/s")
        .arg(rate)
        .arg(bitsPerSample)
        .arg(layout)
        .arg((avgBytesPerSec + 512) / 1024);
}

} // namespace tellux
