// Where the graphs get their device elements. The program opens the
// devices the monitor lists; tests put generated sources in place of the
// camera and the microphone and keep the real sound server for output.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "media/devices/device_list.h"

namespace media::devices {

class ISourceFactory {
public:
    virtual ~ISourceFactory() = default;
    // The device a graph would open for the preference; nullopt when the
    // category has no usable device.
    virtual std::optional<DeviceInfo> Find(DeviceCategory category, uint64_t preference) = 0;
    // A new floating element for the device, or null when it cannot be made.
    virtual GstElement* MakeElement(DeviceCategory category, const DeviceInfo& device) = 0;
    // Every device of the category, for the setup page's lists.
    virtual std::vector<DeviceInfo> List(DeviceCategory category) = 0;
};

// The real devices, through the device monitor.
class DeviceSourceFactory : public ISourceFactory {
public:
    std::optional<DeviceInfo> Find(DeviceCategory category, uint64_t preference) override;
    GstElement* MakeElement(DeviceCategory category, const DeviceInfo& device) override;
    std::vector<DeviceInfo> List(DeviceCategory category) override { return ListDevices(category); }
};

// A live test picture for the camera and a live sine for the microphone;
// speakers are the sound server's sinks (by key, or its default). Either
// source can be switched off to stand for a machine without it.
class TestSourceFactory : public ISourceFactory {
public:
    bool hasCamera = true;
    bool hasMicrophone = true;
    double toneHz = 440.0;
    double toneVolume = 0.5;  // 0 gives silence
    int cameraPattern = 0;    // videotestsrc's pattern: 0 colour bars, 5 plain green
    std::optional<DeviceInfo> Find(DeviceCategory category, uint64_t preference) override;
    GstElement* MakeElement(DeviceCategory category, const DeviceInfo& device) override;
    std::vector<DeviceInfo> List(DeviceCategory category) override;
};

// The factory the program uses (DeviceSourceFactory unless a test set one).
ISourceFactory& Sources();
void SetSources(ISourceFactory* factory);  // null restores the real devices

}  // namespace media::devices
