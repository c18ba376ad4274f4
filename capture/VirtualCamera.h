#pragma once

#include "capture/CaptureFacility.h"

#include <QList>
#include <optional>

namespace tellux {

// A camera for people without one, for demonstrations and for tests: GStreamer's moving test picture
// with the running time on it, so a frozen stream shows. Each size given makes one driver.
class VirtualCamera final : public CaptureFacility {
public:
    static constexpr QSize kDefaultSize{320, 240};
    static constexpr int kFramesPerSecond = 15;

    explicit VirtualCamera(QList<QSize> sizes = {kDefaultSize}, int framesPerSecond = kFramesPerSecond);

    QStringList drivers() override;
    std::unique_ptr<CaptureSource> connect(int index, std::chrono::milliseconds interval) override;

    // "WxH", such as "640x480"; none for anything else, or a size outside 16 x 16 to 1920 x 1080.
    static std::optional<QSize> parseSize(QStringView text);

private:
    QList<QSize> m_sizes;
    int m_framesPerSecond;
};

} // namespace tellux
