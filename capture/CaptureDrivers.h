#pragma once

#include "capture/CaptureFacility.h"

#include <vector>

namespace tellux {

// Several back ends as one facility: the drivers of the first back end come first, then those of the next.
class CaptureDrivers final : public CaptureFacility {
public:
    void add(std::unique_ptr<CaptureFacility> backEnd) { m_backEnds.push_back(std::move(backEnd)); }

    QStringList drivers() override;
    std::unique_ptr<CaptureSource> connect(int index, std::chrono::milliseconds interval,
                                           const VideoFormat& format, QString* failure) override;
    // The first back end's that has one: with the virtual camera first, its virtual microphone.
    Microphone* microphone() override;

private:
    std::vector<std::unique_ptr<CaptureFacility>> m_backEnds;
    std::vector<int> m_counts; // drivers of each back end at the last drivers()
};

} // namespace tellux
