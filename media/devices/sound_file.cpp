#include "media/devices/sound_file.h"

#include <pulse/volume.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "media/devices/gst_setup.h"
#include "media/devices/stream_levels.h"
#include "util/paths.h"

namespace media::devices {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutText(std::vector<uint8_t>& out, const char* four) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(four[i]));
}

std::vector<uint8_t> MakeChime() {
    constexpr uint32_t kRate = 22050;
    const struct Note {
        double hz, seconds;
    } notes[] = {{880.0, 0.12}, {1318.5, 0.22}};
    std::vector<int16_t> pcm;
    for (const auto& n : notes) {
        const size_t count = static_cast<size_t>(n.seconds * kRate);
        for (size_t i = 0; i < count; ++i) {
            // A short fade at both ends keeps the notes free of clicks.
            const double edge = std::min({1.0, i / 220.0, (count - i) / 660.0});
            pcm.push_back(static_cast<int16_t>(11000 * edge * std::sin(2 * M_PI * n.hz * i / kRate)));
        }
    }
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    std::vector<uint8_t> w;
    PutText(w, "RIFF");
    Put32(w, 36 + dataBytes);
    PutText(w, "WAVE");
    PutText(w, "fmt ");
    Put32(w, 16);
    Put16(w, 1);          // PCM
    Put16(w, 1);          // mono
    Put32(w, kRate);
    Put32(w, kRate * 2);  // bytes per second
    Put16(w, 2);          // block align
    Put16(w, 16);         // bits per sample
    PutText(w, "data");
    Put32(w, dataBytes);
    for (int16_t s : pcm) Put16(w, static_cast<uint16_t>(s));
    return w;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

const std::vector<uint8_t>& MessageSoundWave() {
    static const std::vector<uint8_t> wave = MakeChime();
    return wave;
}

void DeleteSoundFile(std::string& tempPath) {
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
}

namespace {

bool PlayFromTempFile(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference,
                      const std::vector<uint8_t>& wave, std::string& tempPath) {
    EnsureGst();
    graph.TearDown();
    graph.SetName("AudioPlayFile");
    DeleteSoundFile(tempPath);
    tempPath = util::MakeTempFileName();
    if (tempPath.empty()) return false;
    if (!WriteAll(tempPath, wave)) return false;

    auto speaker = sources.Find(DeviceCategory::Speaker, speakerPreference);
    if (!speaker) return false;
    GstElement* sink = sources.MakeElement(DeviceCategory::Speaker, *speaker);
    if (!sink) return false;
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
                                    if (!gst_pad_is_linked(in)) gst_pad_link(pad, in);
                                    gst_object_unref(in);
                                }),
                                conv, GConnectFlags(0));
    return graph.Run();
}

}  // namespace

bool AudioPlayFile(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference,
                   const std::vector<uint8_t>& wave, std::string& tempPath) {
    const bool ok = PlayFromTempFile(graph, sources, speakerPreference, wave, tempPath);
    // Playing or not, the name goes now: the source holds the file open, and
    // no end of the program, however abrupt, leaves the sound behind. The
    // path stays noted, so a repeat starts from a fresh name.
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    return ok;
}

}  // namespace media::devices
