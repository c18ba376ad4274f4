#pragma once

#include "capture/CaptureFacility.h"
#include "capture/GstMicrophones.h"

#include <QList>
#include <optional>

namespace tellux {

// A camera for people without one, for demonstrations and for tests: GStreamer's moving test picture
// with the running time on it, so a frozen stream shows. Each size given makes one driver, which starts
// at that size and offers the common sizes besides. Its picture controls are a videobalance stage. Asked
// for one, it also offers a microphone that makes a test tone (with no sizes, that microphone alone).
class VirtualCamera final : public CaptureFacility {
public:
    static constexpr QSize kDefaultSize{320, 240};
    static constexpr int kFramesPerSecond = 15;

    explicit VirtualCamera(QList<QSize> sizes = {kDefaultSize}, int framesPerSecond = kFramesPerSecond,
                           bool toneMicrophone = true);

    QStringList drivers() override;
    std::unique_ptr<CaptureSource> connect(int index, std::chrono::milliseconds interval,
                                           const VideoFormat& format, QString* failure) override;
    Microphone* microphone() override { return m_toneMicrophone ? &m_microphone : nullptr; }

    // The formats driver index offers: 160x120, 320x240, 640x480 and its own size, at 10, 15 and 30
    // frames per second and its own rate.
    QList<VideoFormat> formats(int index) const;

    // "WxH", such as "640x480"; none for anything else, or a size outside 16 x 16 to 1920 x 1080.
    static std::optional<QSize> parseSize(QStringView text);

private:
    QList<QSize> m_sizes;
    int m_framesPerSecond;
    bool m_toneMicrophone;
    VirtualMicrophone m_microphone;
};

} // namespace tellux
