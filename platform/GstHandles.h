#pragma once

// Owning handles for GStreamer and GLib objects: one owner per handle, released in one known way. A
// pipeline is set to NULL before its last reference goes, which joins its streaming threads, so nothing
// of it runs after its owner is gone.
//
// Floating references: an element straight from a factory is floating. Adopt it with Element::sink (it
// takes the floating reference), and hand it to a bin with release() only after the bin took it
// (gst_bin_add sinks it). Transfer-full results (gst_element_get_static_pad, gst_bus_pop, ...) are adopted
// with the handle's constructor.

#include <gst/gst.h>

#include <memory>
#include <type_traits>

namespace tellux::gsth {

struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct PipelineStop {
    void operator()(GstElement* pipeline) const {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct BufferUnref {
    void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct EventUnref {
    void operator()(GstEvent* event) const { gst_event_unref(event); }
};
struct StructureFree {
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
struct IteratorFree {
    void operator()(GstIterator* iterator) const { gst_iterator_free(iterator); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct StringFree {
    void operator()(gchar* text) const { g_free(text); }
};

// Any GstObject held by one reference (elements, pads, buses, devices, monitors, clocks).
template <typename T> using Object = std::unique_ptr<T, ObjectUnref>;
using Element = Object<GstElement>;
using Pad = Object<GstPad>;
using Bus = Object<GstBus>;
// A top-level pipeline (or any element that must stop before it goes).
using Pipeline = std::unique_ptr<GstElement, PipelineStop>;
using Caps = std::unique_ptr<GstCaps, CapsUnref>;
using Sample = std::unique_ptr<GstSample, SampleUnref>;
using Buffer = std::unique_ptr<GstBuffer, BufferUnref>;
using Message = std::unique_ptr<GstMessage, MessageUnref>;
using Event = std::unique_ptr<GstEvent, EventUnref>;
using Structure = std::unique_ptr<GstStructure, StructureFree>;
using Iterator = std::unique_ptr<GstIterator, IteratorFree>;
using Error = std::unique_ptr<GError, ErrorFree>;
using String = std::unique_ptr<gchar, StringFree>;

// Takes a floating reference (a new element, a new pad) or adds one to an owned object: the result owns
// one reference either way.
template <typename T> Object<T> sink(T* object) {
    return Object<T>(object ? static_cast<T*>(gst_object_ref_sink(object)) : nullptr);
}
// Adds a reference to an object owned elsewhere.
template <typename T> Object<T> share(T* object) {
    return Object<T>(object ? static_cast<T*>(gst_object_ref(object)) : nullptr);
}

// A new element from factory, owned (not floating); null when the factory is missing.
inline Element make(const char* factory, const char* name = nullptr) {
    return sink(gst_element_factory_make(factory, name));
}

// Nobody pops such a bus (a message left on it would be kept for ever): each message is looked at as it is
// posted, on whichever thread posts it, and dropped. Look is a member of T taking the message, or a function
// taking the message and target; it must not keep the message.
template <auto Look, typename T> void lookAtEachMessage(GstElement* pipeline, T* target) {
    const Bus bus(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer data) {
            const Message owned(message);
            T* const target = static_cast<T*>(data);
            if constexpr (std::is_member_function_pointer_v<decltype(Look)>)
                (target->*Look)(message);
            else
                Look(message, target);
            return GST_BUS_DROP;
        },
        target, nullptr);
}

} // namespace tellux::gsth
