/*
 * Reads a recorded file back in two passes and gathers both results in one ReadBack value.
 * readBack first runs GStreamer's discoverer, which fills the container, picture and sound
 * descriptions from the first video and first audio stream it reports. It then plays the file
 * through a filesrc and decodebin pipeline whose decoded pads each end in a fakesink with a buffer
 * probe that counts pictures or sound bytes. The probes run on streaming threads while the caller
 * waits on the bus, so the shared Counts use atomics. A pass that fails leaves its fields at their
 * defaults instead of reporting an error.
 */
#pragma once

// What a player finds in a recording: the streams GStreamer's discoverer reports, and the pictures and
// sound a decoding pipeline gets out of the file.

#include "platform/GstHandles.h"

#include <QSize>
#include <QString>
#include <atomic>
#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils.h>
#include <memory>

namespace tellux::test {

// Each field keeps its default when the pass that fills it fails, so a test can compare against
// zero, empty or false.
struct ReadBack {
    bool discovered = false;
    QString container;   // the container's caps name: "video/x-msvideo"
    QString videoCodec;  // the picture stream's caps name: "image/jpeg", "video/x-raw"
    QString videoFormat; // of raw pictures
    QSize size;
    int rateNumerator = 0;
    int rateDenominator = 0;
    bool hasSound = false;
    QString soundFormat; // "S16LE", "U8"
    int soundRate = 0;
    int soundChannels = 0;
    bool played = false; // decoded to its end without an error
    quint64 pictures = 0;
    double soundSeconds = 0;
};

namespace readback {

// The discoverer's objects are plain GLib objects, held like the GStreamer ones.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct StreamListFree {
    void operator()(GList* list) const { gst_discoverer_stream_info_list_free(list); }
};
using StreamList = std::unique_ptr<GList, StreamListFree>;

// Returns the name of the caps' first structure, or an empty string when the caps are null or hold
// no structure.
inline QString capsName(GstCaps* caps) {
    return caps && gst_caps_get_size(caps)
               ? QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)))
               : QString();
}

// Uses the same guard as capsName, and is also empty when the field is absent or not a string.
inline QString capsField(GstCaps* caps, const char* field) {
    const gchar* value = caps && gst_caps_get_size(caps)
                             ? gst_structure_get_string(gst_caps_get_structure(caps, 0), field)
                             : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The discoverer hands out a new reference to its caps, which the handle takes and releases.
inline gsth::Caps capsOf(GstDiscovererStreamInfo* info) {
    return gsth::Caps(gst_discoverer_stream_info_get_caps(info));
}

// Shared by decode, the pad-added callback and the probes; pipeline is borrowed so that sinks can
// be added to it.
struct Counts {
    GstElement* pipeline = nullptr;
    std::atomic<quint64> pictures{0};
    std::atomic<quint64> soundBytes{0};
    std::atomic<int> bytesPerSecond{0};
};

inline void discover(const QString& path, ReadBack& result) {
    const std::unique_ptr<GstDiscoverer, GObjectUnref> discoverer(
        gst_discoverer_new(20 * GST_SECOND, nullptr));
    const gsth::String uri(gst_filename_to_uri(path.toUtf8().constData(), nullptr));
    // Returning here leaves discovered false and every description empty.
    if (!discoverer || !uri)
        return;
    const std::unique_ptr<GstDiscovererInfo, GObjectUnref> info(
        gst_discoverer_discover_uri(discoverer.get(), uri.get(), nullptr));
    if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK)
        return;
    result.discovered = true;
    const std::unique_ptr<GstDiscovererStreamInfo, GObjectUnref> top(
        gst_discoverer_info_get_stream_info(info.get()));
    result.container = capsName(capsOf(top.get()).get());
    // Only the first stream of each list is read; StreamList frees the whole list.
    const StreamList videos(gst_discoverer_info_get_video_streams(info.get()));
    if (videos) {
        auto* video = static_cast<GstDiscovererVideoInfo*>(videos->data);
        const gsth::Caps caps = capsOf(GST_DISCOVERER_STREAM_INFO(video));
        result.videoCodec = capsName(caps.get());
        result.videoFormat = capsField(caps.get(), "format");
        result.size = QSize(int(gst_discoverer_video_info_get_width(video)),
                            int(gst_discoverer_video_info_get_height(video)));
        // The frame rate is kept as a fraction, so a 15 fps stream reads back as 15 over 1.
        result.rateNumerator = int(gst_discoverer_video_info_get_framerate_num(video));
        result.rateDenominator = int(gst_discoverer_video_info_get_framerate_denom(video));
    }
    const StreamList sounds(gst_discoverer_info_get_audio_streams(info.get()));
    if (sounds) {
        auto* sound = static_cast<GstDiscovererAudioInfo*>(sounds->data);
        result.hasSound = true;
        result.soundFormat = capsField(capsOf(GST_DISCOVERER_STREAM_INFO(sound)).get(), "format");
        result.soundRate = int(gst_discoverer_audio_info_get_sample_rate(sound));
        result.soundChannels = int(gst_discoverer_audio_info_get_channels(sound));
    }
}

// Every decoded stream ends in a counting sink.
inline void onDecodedPad(GstElement*, GstPad* pad, gpointer data) {
    auto* counts = static_cast<Counts*>(data);
    const gsth::Caps caps(gst_pad_get_current_caps(pad));
    // Any pad whose caps do not name a video type is counted as sound.
    const bool video = capsName(caps.get()).startsWith(QLatin1String("video/"));
    if (!video) {
        GstAudioInfo info;
        if (caps && gst_audio_info_from_caps(&info, caps.get()))
            counts->bytesPerSecond = GST_AUDIO_INFO_RATE(&info) * GST_AUDIO_INFO_BPF(&info);
    }
    const gsth::Element sink = gsth::make("fakesink");
    // Without sync the file is decoded as fast as it can be, not at playing speed.
    g_object_set(sink.get(), "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(counts->pipeline), sink.get());
    // The pad appears while the pipeline is already going to PLAYING, so the new sink must be
    // brought to its parent's state.
    gst_element_sync_state_with_parent(sink.get());
    const gsth::Pad sinkPad(gst_element_get_static_pad(sink.get(), "sink"));
    // A picture counts once per buffer; sound is summed in bytes, to be turned into seconds after
    // the run.
    gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
                      video ? GstPadProbeCallback([](GstPad*, GstPadProbeInfo*, gpointer c) {
                          ++static_cast<Counts*>(c)->pictures;
                          return GST_PAD_PROBE_OK;
                      })
                            : GstPadProbeCallback([](GstPad*, GstPadProbeInfo* info, gpointer c) {
                                  static_cast<Counts*>(c)->soundBytes +=
                                      gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
                                  return GST_PAD_PROBE_OK;
                              }),
                      counts, nullptr);
    gst_pad_link(pad, sinkPad.get());
}

inline void decode(const QString& path, ReadBack& result) {
    Counts counts;
    // The names let the two elements be fetched back from the parsed bin below.
    const gsth::Pipeline pipeline(gst_parse_launch("filesrc name=file ! decodebin name=decoder", nullptr));
    if (!pipeline)
        return;
    counts.pipeline = pipeline.get();
    const gsth::Element file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    g_object_set(file.get(), "location", path.toUtf8().constData(), nullptr);
    const gsth::Element decoder(gst_bin_get_by_name(GST_BIN(pipeline.get()), "decoder"));
    // decodebin makes its pads only once it knows the streams, so the sinks are added from this
    // callback; &counts stays valid because the pipeline is stopped before decode returns.
    g_signal_connect(decoder.get(), "pad-added", G_CALLBACK(onDecodedPad), &counts);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    const gsth::Bus bus(gst_element_get_bus(pipeline.get()));
    // Waits at most 60 seconds for the end or an error; a timeout returns no message, so played
    // stays false.
    const gsth::Message end(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                                       GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    result.played = end && GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_EOS;
    // Stopped before the counts are read, so no streaming thread adds to them after.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    result.pictures = counts.pictures;
    // soundSeconds stays 0 when no sound pad had usable caps; otherwise 352800 bytes at 176400 per
    // second give 2.0.
    if (counts.bytesPerSecond > 0)
        result.soundSeconds = double(counts.soundBytes) / counts.bytesPerSecond;
}

} // namespace readback

// Both passes run even when discovery fails, so played and the counts are filled independently.
inline ReadBack readBack(const QString& path) {
    ReadBack result;
    readback::discover(path, result);
    readback::decode(path, result);
    return result;
}

} // namespace tellux::test
