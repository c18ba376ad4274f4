#include "capture/GstMicrophones.h"

#include "capture/Logging.h"

#include <gst/gst.h>

namespace tellux {

namespace {

constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

bool allows(const GstStructure* structure, const char* field, int value) {
    const GValue* allowed = gst_structure_get_value(structure, field);
    if (!allowed)
        return true;
    GValue wanted = G_VALUE_INIT;
    g_value_init(&wanted, G_TYPE_INT);
    g_value_set_int(&wanted, value);
    const bool result = gst_value_can_intersect(&wanted, allowed);
    g_value_unset(&wanted);
    return result;
}

// The default device of the class, or the first; a new reference, null when there is none.
GstDevice* defaultInput() {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    GstDevice* chosen = nullptr;
    for (GList* item = devices; item; item = item->next) {
        auto* device = static_cast<GstDevice*>(item->data);
        GstStructure* properties = gst_device_get_properties(device);
        const gchar* kind = properties ? gst_structure_get_string(properties, "device.class") : nullptr;
        gboolean isDefault = FALSE;
        if (properties)
            gst_structure_get_boolean(properties, "is-default", &isDefault);
        if (properties)
            gst_structure_free(properties);
        if (kind && g_str_equal(kind, "monitor"))
            continue; // what a loudspeaker plays, not a microphone
        if (!chosen || isDefault) {
            if (chosen)
                gst_object_unref(chosen);
            chosen = GST_DEVICE(gst_object_ref(device));
            if (isDefault)
                break;
        }
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return chosen;
}

} // namespace

QString testToneDescription() {
    return QStringLiteral("audiotestsrc is-live=true freq=440 volume=0.2");
}

QList<WaveFormat> pcmFormats(GstCaps* caps) {
    QList<WaveFormat> formats;
    for (int rate : kRates) {
        for (quint16 bits : {quint16(8), quint16(16)}) {
            for (quint16 channels : {quint16(1), quint16(2)}) {
                bool offered = !caps || gst_caps_is_any(caps);
                for (guint i = 0; caps && !offered && i < gst_caps_get_size(caps); ++i) {
                    const GstStructure* structure = gst_caps_get_structure(caps, i);
                    offered = gst_structure_has_name(structure, "audio/x-raw") &&
                              allows(structure, "rate", rate) && allows(structure, "channels", channels);
                }
                if (offered)
                    formats << WaveFormat::pcm(quint32(rate), bits, channels);
            }
        }
    }
    return formats;
}

GstMicrophone::GstMicrophone() : m_name(QStringLiteral("Microphone")) {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

QList<WaveFormat> GstMicrophone::formats() {
    GstDevice* device = defaultInput();
    if (!device) {
        qCDebug(lcCapture) << "no sound input found";
        return {};
    }
    gchar* name = gst_device_get_display_name(device);
    m_name = QString::fromUtf8(name);
    g_free(name);
    GstCaps* caps = gst_device_get_caps(device);
    const QList<WaveFormat> result = pcmFormats(caps);
    if (caps)
        gst_caps_unref(caps);
    gst_object_unref(device);
    qCDebug(lcCapture) << "sound input" << m_name << "offers" << result.size() << "formats";
    return result;
}

GstElement* GstMicrophone::makeSource() {
    GstDevice* device = defaultInput();
    if (!device)
        return nullptr;
    GstElement* source = gst_device_create_element(device, nullptr);
    gst_object_unref(device);
    return source;
}

VirtualMicrophone::VirtualMicrophone() {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

QList<WaveFormat> VirtualMicrophone::formats() {
    return pcmFormats(nullptr);
}

GstElement* VirtualMicrophone::makeSource() {
    GstElement* tone = gst_element_factory_make("audiotestsrc", nullptr);
    if (tone)
        g_object_set(tone, "is-live", TRUE, "freq", 440.0, "volume", 0.2, nullptr);
    return tone;
}

} // namespace tellux
