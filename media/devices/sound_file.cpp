/*
 * Plays a sound by having the caller's writer fill a temporary file, then running a pipeline from
 * that file through wavparse, conversion and resampling to the chosen speaker. The holder passed
 * in owns the pipeline, and the caller's path string carries the file's name from one play to the
 * next. Each play first tears down the previous graph and deletes its file, and the new name is
 * unlinked once the attempt is over.
 */
#include "media/devices/sound_file.h"

#include <pulse/volume.h>
#include <unistd.h>

#include "media/devices/gst_setup.h"
#include "media/devices/stream_levels.h"
#include "util/paths.h"

namespace media::devices {

// An empty path means nothing to delete, so a second call does no harm; a failed unlink is
// ignored.
void DeleteSoundFile(std::string& tempPath) {
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
}

namespace {

// Its early returns may leave tempPath set; AudioPlayFile relies on that to unlink a file that was
// only partly written.
bool PlayFromTempFile(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference, const SoundWriter& write,
                      std::string& tempPath) {
    EnsureGst();
    graph.TearDown();
    graph.SetName("AudioPlayFile");
    DeleteSoundFile(tempPath);
    tempPath = util::MakeTempFileName();
    if (tempPath.empty()) return false;
    if (!write || !write(tempPath)) return false;

    auto speaker = sources.Find(DeviceCategory::Speaker, speakerPreference);
    if (!speaker) return false;
    GstElement* sink = sources.MakeElement(DeviceCategory::Speaker, *speaker);
    if (!sink) return false;
    // Not every sink has a volume property. The cast matters twice: it avoids integer division,
    // and g_object_set reads a double here from its variable arguments.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "volume"))
        g_object_set(sink, "volume", static_cast<double>(SpeakerStreamVolume()) / PA_VOLUME_NORM, nullptr);
    GstElement* p = gst_pipeline_new("AudioPlayFile");
    graph.Create(p);
    SealInheritableDescriptors();
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* parse = gst_element_factory_make("wavparse", nullptr);
    GstElement* conv = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    if (!src || !parse || !conv || !resample) {
        // No bin owns these elements yet. Sinking the floating reference makes it ours, and the
        // unref then frees the element.
        for (GstElement* e : {src, parse, conv, resample, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return false;
    }
    g_object_set(src, "location", tempPath.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(p), src, parse, conv, resample, sink, nullptr);
    if (!gst_element_link(src, parse) || !gst_element_link_many(conv, resample, sink, nullptr)) return false;
    // wavparse makes its source pad once it has read the header.
    if (!gst_element_link(parse, conv))
        g_signal_connect_object(parse, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, GstElement* next) {
                                    GstPad* in = gst_element_get_static_pad(next, "sink");
                                    // Only the first pad is linked, as conv has a single input.
                                    if (!gst_pad_is_linked(in)) gst_pad_link(pad, in);
                                    gst_object_unref(in);
                                }),
                                conv, GConnectFlags(0));
    return graph.Run();
}

}  // namespace

bool AudioPlayFile(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference, const SoundWriter& write,
                   std::string& tempPath) {
    const bool ok = PlayFromTempFile(graph, sources, speakerPreference, write, tempPath);
    // Playing or not, the name goes now: the source holds the file open, and
    // no end of the program, however abrupt, leaves the sound behind. The
    // path stays noted, so a repeat starts from a fresh name.
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    return ok;
}

}  // namespace media::devices
