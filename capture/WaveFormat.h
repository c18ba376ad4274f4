#pragma once

// The wave format record (the platform's WAVEFORMATEX): 18 bytes, little-endian, then as many extra bytes
// as its last field says.
//
//   offset  0  u16  format tag            1 = PCM
//           2  u16  channels
//           4  u32  samples per second
//           8  u32  average bytes per second   samples per second x block align
//          12  u16  block align                channels x bits per sample / 8
//          14  u16  bits per sample
//          16  u16  extra size                 bytes following these 18 (0 for PCM)

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace tellux {

struct WaveFormat {
    static constexpr qsizetype kBaseSize = 18;
    static constexpr quint16 kPcm = 1;

    quint16 formatTag = kPcm;
    quint16 channels = 0;
    quint32 samplesPerSec = 0;
    quint32 avgBytesPerSec = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    QByteArray extra;

    // A PCM format with its derived fields filled in.
    static WaveFormat pcm(quint32 samplesPerSec, quint16 bitsPerSample, quint16 channels);

    // The record's size by its own rule: 18 plus the extra size at offset 16. None below 18 bytes.
    static std::optional<qsizetype> recordSize(QByteArrayView bytes);
    // The record at the start of bytes; none when bytes are shorter than its size says.
    static std::optional<WaveFormat> fromBytes(QByteArrayView bytes);
    // The 18 bytes and the extra ones; the extra size written is that of extra.
    QByteArray toBytes() const;

    // Plain PCM of 8 or 16 bits, mono or stereo, with consistent derived fields: what a recording takes.
    bool isRecordablePcm() const;
    // As the sound format chooser lists it: "22.050 kHz, 16 Bit, Mono, 43 KB/s".
    QString text() const;

    friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

} // namespace tellux
