/*
 * Finds cameras with GStreamer's device monitor and connects one to a preview. drivers() refreshes
 * the device list that connect() indexes into, so an index is good only until the next drivers().
 * connect() reads the camera's caps into offers of size, encoding and rates. It then takes the
 * format asked for, or the offered size nearest 320 x 240, and builds a bin of the camera, an
 * optional caps filter and JPEG decoder, a converter and a colour-balance stage. It hands that bin
 * to GstPreview and gives a started preview the formats offered, smallest first.
 */
#include "capture/GstCameras.h"

#include "capture/GstBuild.h"
#include "capture/GstPreview.h"
#include "capture/Logging.h"

#include <algorithm>
#include <cstdlib>

namespace tellux {

namespace {

struct Rate {
    int numerator = 0;
    int denominator = 1;
    friend bool operator==(const Rate&, const Rate&) = default;
};

// One size a caps structure allows; several offers can share a size, e.g. once raw and once as
// JPEG.
struct Offer {
    QSize size;
    bool jpeg = false; // only as JPEG pictures, which need decoding
    QList<Rate> rates; // empty when the camera names none
};

// The values a caps field allows, with a range narrowed to the value nearest to wanted.
QList<int> fieldValues(const GstStructure* structure, const char* field, int wanted) {
    const GValue* value = gst_structure_get_value(structure, field);
    QList<int> values;
    if (!value)
        return values;
    // A fixed int gives itself; a range gives wanted clamped into it, e.g. a wanted 320 with
    // widths 640 to 1920 gives 640; a list gives its ints. A missing field or any other kind gives
    // nothing, so that structure makes no offers.
    if (G_VALUE_HOLDS_INT(value)) {
        values << g_value_get_int(value);
    } else if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        values << std::clamp(wanted, gst_value_get_int_range_min(value), gst_value_get_int_range_max(value));
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const GValue* item = gst_value_list_get_value(value, i);
            if (G_VALUE_HOLDS_INT(item))
                values << g_value_get_int(item);
        }
    }
    return values;
}

Rate fraction(const GValue* value) {
    return {gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)};
}

// The frame rates a caps structure allows; of a range, the usual rates inside it and its top.
QList<Rate> rateValues(const GstStructure* structure) {
    const GValue* value = gst_structure_get_value(structure, "framerate");
    QList<Rate> rates;
    // Rates with a non-positive part and repeats are dropped; equality is by numerator and
    // denominator, so 60/2 and 30/1 both stay.
    const auto add = [&](Rate rate) {
        if (rate.numerator > 0 && rate.denominator > 0 && !rates.contains(rate))
            rates << rate;
    };
    if (!value)
        return rates;
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        add(fraction(value));
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            if (GST_VALUE_HOLDS_FRACTION(gst_value_list_get_value(value, i)))
                add(fraction(gst_value_list_get_value(value, i)));
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        // A range of 1/1 to 24/1 adds 5, 10, 15 and 20, then its top 24/1; a top of 30/1 adds 5 to
        // 30, and the top is then dropped as a repeat.
        const Rate low = fraction(gst_value_get_fraction_range_min(value));
        const Rate high = fraction(gst_value_get_fraction_range_max(value));
        const auto perSecond = [](Rate r) { return r.denominator ? double(r.numerator) / r.denominator : 0; };
        for (int usual : {5, 10, 15, 20, 25, 30, 60})
            if (usual >= perSecond(low) && usual <= perSecond(high))
                add({usual, 1});
        add(high);
    }
    return rates;
}

QList<Offer> offers(GstCaps* caps, QSize wanted) {
    QList<Offer> result;
    // Only raw and JPEG structures count. Each width is paired with each height, so two widths and
    // two heights make four offers, all with the structure's rates.
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        const bool raw = gst_structure_has_name(structure, "video/x-raw");
        const bool jpeg = gst_structure_has_name(structure, "image/jpeg");
        if (!raw && !jpeg)
            continue;
        const QList<Rate> rates = rateValues(structure);
        for (int width : fieldValues(structure, "width", wanted.width()))
            for (int height : fieldValues(structure, "height", wanted.height()))
                result.push_back({QSize(width, height), jpeg, rates});
    }
    return result;
}

// Every size and rate offered, once each, smallest first.
QList<VideoFormat> formatsOf(const QList<Offer>& offered) {
    QList<VideoFormat> formats;
    for (const Offer& offer : offered) {
        // An offer without rates still gives one format at 0/1, which leaves the rate to the
        // driver.
        const QList<Rate> rates = offer.rates.isEmpty() ? QList<Rate>{Rate{}} : offer.rates;
        for (const Rate& rate : rates) {
            const VideoFormat format{offer.size, rate.numerator, rate.denominator};
            if (!formats.contains(format))
                formats << format;
        }
    }
    // The stable sort orders by area, then by frames per second, and equal keys keep the caps'
    // order. For example, 320 x 240 at 15 comes before 320 x 240 at 30, and both come before 640 x
    // 480 at 5.
    std::stable_sort(formats.begin(), formats.end(), [](const VideoFormat& a, const VideoFormat& b) {
        const int areaA = a.size.width() * a.size.height(), areaB = b.size.width() * b.size.height();
        return areaA != areaB ? areaA < areaB : a.framesPerSecond() < b.framesPerSecond();
    });
    return formats;
}

// The camera's element, narrowed to one format, decoded to plain pictures when it sends JPEG, and followed
// by a colour-balance stage for cameras without controls of their own. Null with *failure when a part is
// missing or will not link.
gsth::Element cameraBin(GstDevice* device, const QList<Offer>& offered, const VideoFormat& format,
                        QString* failure) {
    gsth::Element camera = gsth::sink(gst_device_create_element(device, nullptr));
    if (!camera) {
        *failure = QStringLiteral("GStreamer cannot open the camera");
        return nullptr;
    }
    std::vector<gsth::Element> chain;
    chain.push_back(std::move(camera));
    // Only an explicit size adds a caps filter; connect() passes an invalid size only when the
    // camera offered no sizes at all.
    if (format.size.isValid()) {
        const Rate rate{format.rateNumerator, format.rateDenominator};
        // Raw is used when a raw offer has this size and, if a rate is asked for, exactly that
        // rate; otherwise the filter asks for JPEG and a decoder follows. For example, 1280 x 720
        // at 30/1 offered only as JPEG gets image/jpeg caps and jpegdec.
        const bool rawOffered = std::any_of(offered.begin(), offered.end(), [&](const Offer& o) {
            return o.size == format.size && !o.jpeg && (!rate.numerator || o.rates.contains(rate));
        });
        gsth::Element filter = gstbuild::make("capsfilter", failure);
        if (!filter)
            return nullptr;
        const gsth::Caps caps(gst_caps_new_simple(rawOffered ? "video/x-raw" : "image/jpeg", "width",
                                                  G_TYPE_INT, format.size.width(), "height", G_TYPE_INT,
                                                  format.size.height(), nullptr));
        // A rate of 0 leaves the framerate out of the caps, so the camera chooses it.
        if (rate.numerator > 0)
            gst_caps_set_simple(caps.get(), "framerate", GST_TYPE_FRACTION, rate.numerator, rate.denominator,
                                nullptr);
        g_object_set(filter.get(), "caps", caps.get(), nullptr);
        chain.push_back(std::move(filter));
        if (!rawOffered) {
            chain.push_back(gstbuild::make("jpegdec", failure));
            if (!chain.back())
                return nullptr;
        }
    }
    // The converter lets the balance stage take any picture format; for the formats it takes, it passes
    // pictures through.
    for (const char* factory : {"videoconvert", "videobalance"}) {
        chain.push_back(gstbuild::make(factory, failure));
        if (!chain.back())
            return nullptr;
    }
    // Each element is added and then linked to the one before it. The first link that fails
    // returns null, letting go of the bin and the chain.
    gsth::Element bin = gsth::sink(gst_bin_new(nullptr));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        gstbuild::add(bin.get(), {chain[i].get()});
        if (i > 0 && !gstbuild::link({chain[i - 1].get(), chain[i].get()}, failure))
            return nullptr;
    }
    // The last element's source pad is exposed as the bin's "src" ghost pad, so the bin links like
    // a single source element.
    const gsth::Pad pad(gst_element_get_static_pad(chain.back().get(), "src"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", pad.get()));
    return bin;
}

} // namespace

QStringList GstCameras::drivers() {
    // Old devices go first; the names come back in the monitor's order and match m_devices index
    // by index.
    m_devices.clear();
    const gsth::Object<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor.get());
    QStringList names;
    for (GList* item = devices; item; item = item->next) {
        m_devices.emplace_back(static_cast<GstDevice*>(item->data)); // the list's reference is kept
        names << gstbuild::text(gst_device_get_display_name(m_devices.back().get()));
    }
    g_list_free(devices);
    qCDebug(lcCapture) << "cameras found:" << names;
    return names;
}

std::unique_ptr<CaptureSource> GstCameras::connect(int index, std::chrono::milliseconds interval,
                                                   const VideoFormat& format, QString* failure) {
    // An index outside the last drivers() list is refused, including any index before drivers()
    // has been called.
    if (index < 0 || std::size_t(index) >= m_devices.size()) {
        *failure = QStringLiteral("The camera is gone");
        return nullptr;
    }
    GstDevice* device = m_devices[std::size_t(index)].get();
    constexpr QSize kWanted(320, 240);
    const gsth::Caps caps(gst_device_get_caps(device));
    const QList<Offer> offered = offers(caps.get(), kWanted);
    QList<QSize> sizes;
    for (const Offer& offer : offered)
        sizes << offer.size;
    VideoFormat chosen = format;
    // With no size asked for, the nearest offered size is used with rate 0/1, which leaves the
    // rate to the camera.
    if (!chosen.size.isValid())
        chosen = {nearestSize(sizes, kWanted)};
    const QString driverName = gstbuild::text(gst_device_get_display_name(device));
    qCDebug(lcCapture) << "connecting driver" << index << driverName << "at" << chosen.text() << "of"
                       << sizes;
    gsth::Element source = cameraBin(device, offered, chosen, failure);
    if (!source)
        return nullptr;
    std::unique_ptr<GstPreview> preview = GstPreview::start(std::move(source), driverName, interval, failure);
    // Formats are set only on a preview that started; otherwise null comes back with whatever
    // GstPreview::start put in *failure.
    if (preview)
        preview->setFormats(formatsOf(offered), chosen);
    return preview;
}

QSize GstCameras::nearestSize(const QList<QSize>& offered, QSize wanted) {
    // Distance is the sum of the width and height differences. For a wanted 320 x 240, 352 x 288
    // is 80 away and 320 x 180 is 60, so 320 x 180 wins.
    const auto distance = [&](QSize s) {
        return std::abs(s.width() - wanted.width()) + std::abs(s.height() - wanted.height());
    };
    QSize best;
    for (const QSize& size : offered) {
        // Ties go to the smaller area, and equal areas keep the earlier size. An empty list gives
        // an invalid QSize.
        if (!best.isValid() || distance(size) < distance(best) ||
            (distance(size) == distance(best) && size.width() * size.height() < best.width() * best.height()))
            best = size;
    }
    return best;
}

} // namespace tellux
