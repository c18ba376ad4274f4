#include "capture/GstCameras.h"

#include "capture/GstPreview.h"
#include "capture/Logging.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdlib>

namespace tellux {

namespace {

struct Offer {
    QSize size;
    bool jpeg = false; // only as JPEG pictures, which need decoding
};

// The values a caps field allows, with a range narrowed to the value nearest to wanted.
QList<int> fieldValues(const GstStructure* structure, const char* field, int wanted) {
    const GValue* value = gst_structure_get_value(structure, field);
    QList<int> values;
    if (!value)
        return values;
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

QList<Offer> offers(GstCaps* caps, QSize wanted) {
    QList<Offer> result;
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        const bool raw = gst_structure_has_name(structure, "video/x-raw");
        const bool jpeg = gst_structure_has_name(structure, "image/jpeg");
        if (!raw && !jpeg)
            continue;
        for (int width : fieldValues(structure, "width", wanted.width()))
            for (int height : fieldValues(structure, "height", wanted.height()))
                result.push_back({QSize(width, height), jpeg});
    }
    return result;
}

// The camera's element, narrowed to one size and decoded to plain pictures when it sends JPEG.
GstElement* cameraBin(GstDevice* device, const QList<Offer>& offered, QSize size) {
    GstElement* camera = gst_device_create_element(device, nullptr);
    if (!camera)
        return nullptr;
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add(GST_BIN(bin), camera);
    GstElement* last = camera;
    if (size.isValid()) {
        const bool rawOffered = std::any_of(offered.begin(), offered.end(),
                                            [&](const Offer& o) { return o.size == size && !o.jpeg; });
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        GstCaps* caps = gst_caps_new_simple(rawOffered ? "video/x-raw" : "image/jpeg", "width", G_TYPE_INT,
                                            size.width(), "height", G_TYPE_INT, size.height(), nullptr);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_bin_add(GST_BIN(bin), filter);
        gst_element_link(last, filter);
        last = filter;
        if (!rawOffered) {
            GstElement* decoder = gst_element_factory_make("jpegdec", nullptr);
            if (decoder) {
                gst_bin_add(GST_BIN(bin), decoder);
                gst_element_link(last, decoder);
                last = decoder;
            }
        }
    }
    GstPad* pad = gst_element_get_static_pad(last, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    return bin;
}

} // namespace

GstCameras::GstCameras() {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

GstCameras::~GstCameras() {
    forgetDevices();
}

void GstCameras::forgetDevices() {
    for (GstDevice* device : m_devices)
        gst_object_unref(device);
    m_devices.clear();
}

QStringList GstCameras::drivers() {
    forgetDevices();
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    QStringList names;
    for (GList* item = devices; item; item = item->next) {
        auto* device = static_cast<GstDevice*>(item->data);
        m_devices.push_back(device); // the list's reference is kept
        gchar* name = gst_device_get_display_name(device);
        names << QString::fromUtf8(name);
        g_free(name);
    }
    g_list_free(devices);
    gst_object_unref(monitor);
    qCDebug(lcCapture) << "cameras found:" << names;
    return names;
}

std::unique_ptr<CaptureSource> GstCameras::connect(int index, std::chrono::milliseconds interval) {
    if (index < 0 || std::size_t(index) >= m_devices.size())
        return nullptr;
    GstDevice* device = m_devices[std::size_t(index)];
    constexpr QSize kWanted(320, 240);
    GstCaps* caps = gst_device_get_caps(device);
    const QList<Offer> offered = offers(caps, kWanted);
    if (caps)
        gst_caps_unref(caps);
    QList<QSize> sizes;
    for (const Offer& offer : offered)
        sizes << offer.size;
    const QSize size = nearestSize(sizes, kWanted);
    gchar* name = gst_device_get_display_name(device);
    const QString driverName = QString::fromUtf8(name);
    g_free(name);
    qCDebug(lcCapture) << "connecting driver" << index << driverName << "at" << size << "of" << sizes;
    GstElement* source = cameraBin(device, offered, size);
    if (!source)
        return nullptr;
    return GstPreview::start(source, driverName, interval);
}

QSize GstCameras::nearestSize(const QList<QSize>& offered, QSize wanted) {
    const auto distance = [&](QSize s) {
        return std::abs(s.width() - wanted.width()) + std::abs(s.height() - wanted.height());
    };
    QSize best;
    for (const QSize& size : offered) {
        if (!best.isValid() || distance(size) < distance(best) ||
            (distance(size) == distance(best) && size.width() * size.height() < best.width() * best.height()))
            best = size;
    }
    return best;
}

} // namespace tellux
