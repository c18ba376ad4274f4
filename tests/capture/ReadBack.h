#pragma once

// What a player finds in a recording: the streams GStreamer's discoverer reports, and the pictures and
// sound a decoding pipeline gets out of the file.

#include <QSize>
#include <QString>
#include <atomic>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

namespace tellux::test {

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

inline QString capsName(GstCaps* caps) {
    return caps && gst_caps_get_size(caps)
               ? QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)))
               : QString();
}

inline QString capsField(GstCaps* caps, const char* field) {
    const gchar* value = caps && gst_caps_get_size(caps)
                             ? gst_structure_get_string(gst_caps_get_structure(caps, 0), field)
                             : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

struct Counts {
    GstElement* pipeline = nullptr;
    std::atomic<quint64> pictures{0};
    std::atomic<quint64> soundBytes{0};
    std::atomic<int> bytesPerSecond{0};
};

inline void discover(const QString& path, ReadBack& result) {
    GstDiscoverer* discoverer = gst_discoverer_new(20 * GST_SECOND, nullptr);
    gchar* uri = gst_filename_to_uri(path.toUtf8().constData(), nullptr);
    GstDiscovererInfo* info =
        discoverer && uri ? gst_discoverer_discover_uri(discoverer, uri, nullptr) : nullptr;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        result.discovered = true;
        GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
        GstCaps* caps = gst_discoverer_stream_info_get_caps(top);
        result.container = capsName(caps);
        gst_caps_unref(caps);
        gst_discoverer_stream_info_unref(top);
        GList* videos = gst_discoverer_info_get_video_streams(info);
        if (videos) {
            auto* video = static_cast<GstDiscovererVideoInfo*>(videos->data);
            GstCaps* vcaps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video));
            result.videoCodec = capsName(vcaps);
            result.videoFormat = capsField(vcaps, "format");
            gst_caps_unref(vcaps);
            result.size = QSize(int(gst_discoverer_video_info_get_width(video)),
                                int(gst_discoverer_video_info_get_height(video)));
            result.rateNumerator = int(gst_discoverer_video_info_get_framerate_num(video));
            result.rateDenominator = int(gst_discoverer_video_info_get_framerate_denom(video));
        }
        gst_discoverer_stream_info_list_free(videos);
        GList* sounds = gst_discoverer_info_get_audio_streams(info);
        if (sounds) {
            auto* sound = static_cast<GstDiscovererAudioInfo*>(sounds->data);
            GstCaps* acaps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(sound));
            result.hasSound = true;
            result.soundFormat = capsField(acaps, "format");
            gst_caps_unref(acaps);
            result.soundRate = int(gst_discoverer_audio_info_get_sample_rate(sound));
            result.soundChannels = int(gst_discoverer_audio_info_get_channels(sound));
        }
        gst_discoverer_stream_info_list_free(sounds);
    }
    if (info)
        g_object_unref(info);
    g_free(uri);
    if (discoverer)
        g_object_unref(discoverer);
}

// Every decoded stream ends in a counting sink.
inline void onDecodedPad(GstElement*, GstPad* pad, gpointer data) {
    auto* counts = static_cast<Counts*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool video = capsName(caps).startsWith(QLatin1String("video/"));
    if (!video) {
        GstAudioInfo info;
        if (caps && gst_audio_info_from_caps(&info, caps))
            counts->bytesPerSecond = GST_AUDIO_INFO_RATE(&info) * GST_AUDIO_INFO_BPF(&info);
    }
    if (caps)
        gst_caps_unref(caps);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(counts->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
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
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

inline void decode(const QString& path, ReadBack& result) {
    Counts counts;
    counts.pipeline = gst_parse_launch("filesrc name=file ! decodebin name=decoder", nullptr);
    if (!counts.pipeline)
        return;
    GstElement* file = gst_bin_get_by_name(GST_BIN(counts.pipeline), "file");
    g_object_set(file, "location", path.toUtf8().constData(), nullptr);
    gst_object_unref(file);
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(counts.pipeline), "decoder");
    g_signal_connect(decoder, "pad-added", G_CALLBACK(onDecodedPad), &counts);
    gst_object_unref(decoder);
    gst_element_set_state(counts.pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(counts.pipeline);
    GstMessage* end =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    result.played = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(counts.pipeline, GST_STATE_NULL);
    gst_object_unref(counts.pipeline);
    result.pictures = counts.pictures;
    if (counts.bytesPerSecond > 0)
        result.soundSeconds = double(counts.soundBytes) / counts.bytesPerSecond;
}

} // namespace readback

inline ReadBack readBack(const QString& path) {
    ReadBack result;
    readback::discover(path, result);
    readback::decode(path, result);
    return result;
}

} // namespace tellux::test
