/*
 * Finds the default GStreamer sound input, lists which common PCM formats it can record, and makes
 * the source element a recording takes its sound from. Each GstMicrophone call looks the device up
 * afresh through a device monitor. Output monitors are skipped, and a device marked default is
 * preferred. When no device is found, a throwaway pipeline around pulsesrc is brought to READY to
 * learn the sound server's own error text. The format list is a fixed grid of rates, bit depths
 * and channel counts, filtered by the device's caps. The virtual microphone offers the whole grid
 * and plays a live 440 Hz test tone.
 */
#include "capture/GstMicrophones.h"

#include "capture/GstBuild.h"
#include "capture/Logging.h"

#include <vector>

namespace tellux {

namespace {

using gsth::Object;

// pcmFormats walks these rates in order, and within each rate tries 8 then 16 bits, then mono then
// stereo.
constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// True when the structure has no such field, since then any value goes. Otherwise it is true when
// value meets what the field allows, whether that is a single int, a range or a list:
// rate=[8000,48000] allows 44100, but rate=16000 does not.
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

// The devices of a class the monitor finds now, each held by its own reference.
std::vector<Object<GstDevice>> devicesOf(const char* deviceClass) {
    const Object<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), deviceClass, nullptr);
    GList* list = gst_device_monitor_get_devices(monitor.get());
    std::vector<Object<GstDevice>> devices;
    for (GList* item = list; item; item = item->next)
        devices.emplace_back(static_cast<GstDevice*>(item->data)); // the list's reference is taken over
    g_list_free(list);
    return devices;
}

// The default device of the class, or the first; null when there is none.
Object<GstDevice> defaultInput() {
    Object<GstDevice> chosen;
    for (Object<GstDevice>& device : devicesOf("Audio/Source")) {
        const gsth::Structure properties(gst_device_get_properties(device.get()));
        // A device without properties counts as neither a monitor nor the default.
        const gchar* kind = properties ? gst_structure_get_string(properties.get(), "device.class") : nullptr;
        gboolean isDefault = FALSE;
        if (properties)
            gst_structure_get_boolean(properties.get(), "is-default", &isDefault);
        if (kind && g_str_equal(kind, "monitor"))
            continue; // what a loudspeaker plays, not a microphone
        // The first non-monitor device is kept until one marked default turns up, which ends the
        // search, so of two defaults the first wins.
        if (!chosen || isDefault) {
            chosen = std::move(device);
            if (isDefault)
                break;
        }
    }
    return chosen;
}

// Why the sound server offers no input, in its own words ("Failed to connect: Connection refused"); empty
// when it answers or cannot be asked.
QString soundServerError() {
    gsth::Element source = gsth::make("pulsesrc");
    if (!source)
        return {};
    const gsth::Pipeline probe(gst_pipeline_new("sound-server-probe"));
    gst_bin_add(GST_BIN(probe.get()), source.get());
    // Opening the device happens on the way to READY, here on this thread; its error is on the bus then.
    if (gst_element_set_state(probe.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE)
        return {};
    const gsth::Bus bus(gst_element_get_bus(probe.get()));
    // The first error the failed state change left on the bus; null when it posted none.
    const gsth::Message error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    return error ? gstbuild::messageText(error.get()).what : QString();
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
                // Null or ANY caps offer every format. Otherwise a format counts when some
                // raw-audio structure allows both its rate and its channel count, and the loop
                // stops at that structure. Sample width is never checked, so 8 and 16 bits always
                // come together: audio/x-raw,rate=48000,channels=[1,2] gives four formats.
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

// The placeholder shown until formats() finds a device and takes its display name.
GstMicrophone::GstMicrophone() : m_name(QStringLiteral("Microphone")) {}

QList<WaveFormat> GstMicrophone::formats(QString* failure) {
    const Object<GstDevice> device = defaultInput();
    if (!device) {
        *failure = QStringLiteral("No audio input found");
        if (const QString server = soundServerError(); !server.isEmpty())
            *failure += QStringLiteral(" (the sound server: %1)").arg(server);
        qCDebug(lcCapture).noquote() << *failure;
        return {};
    }
    m_name = gstbuild::text(gst_device_get_display_name(device.get()));
    const gsth::Caps caps(gst_device_get_caps(device.get()));
    const QList<WaveFormat> result = pcmFormats(caps.get());
    // A device that offers nothing from the grid also gives an empty list, with this failure in
    // place of "No audio input found".
    if (result.isEmpty())
        *failure = QStringLiteral("The audio input %1 records none of the usual PCM formats").arg(m_name);
    qCDebug(lcCapture) << "sound input" << m_name << "offers" << result.size() << "formats";
    return result;
}

gsth::Element GstMicrophone::makeSource(QString* failure) {
    const Object<GstDevice> device = defaultInput();
    if (!device) {
        *failure = QStringLiteral("No audio input found");
        return nullptr;
    }
    gsth::Element source = gsth::sink(gst_device_create_element(device.get(), nullptr));
    if (!source)
        *failure = QStringLiteral("The audio input %1 cannot be opened")
                       .arg(gstbuild::text(gst_device_get_display_name(device.get())));
    return source;
}

// The whole grid, 7 rates by 2 widths by 2 channel counts, 28 formats; it never fails.
QList<WaveFormat> VirtualMicrophone::formats(QString*) {
    return pcmFormats(nullptr);
}

gsth::Element VirtualMicrophone::makeSource(QString* failure) {
    // The same settings testToneDescription gives as text.
    gsth::Element tone = gstbuild::make("audiotestsrc", failure);
    if (tone)
        g_object_set(tone.get(), "is-live", TRUE, "freq", 440.0, "volume", 0.2, nullptr);
    return tone;
}

} // namespace tellux
