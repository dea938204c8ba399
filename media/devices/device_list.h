// Cameras, microphones and speakers: the lists the A/V setup page shows and
// the device a graph opens. The user's choice is kept as the CRC-32 of the
// device's stable key (the sound server's internal name, the camera's bus
// path), so a device keeps its preference across restarts and port changes.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media::devices {

enum class DeviceCategory { Camera, Microphone, Speaker };

// The kind of a device as the graphs see it.
enum class DeviceKind : int32_t { Video = 0, AudioInput = 1, AudioRenderer = 2, OtherRenderer = 3, Unusable = 4 };

struct DeviceInfo {
    DeviceKind kind = DeviceKind::Unusable;
    std::string friendlyName;  // shown to the user
    std::string displayName;   // the stable key; its CRC-32 is the preference
    std::shared_ptr<GstDevice> device;  // null for devices not from the monitor
    // The sound server's default source or sink of the moment.
    bool isDefault = false;
};

// A camera stand-in for tests of the whole program: with the environment
// variable set (not empty) the camera list gains this device, a moving test
// picture (its value may name the picture: "red", "green", "blue" for the
// field under the ball, "clock" for a time code); without it nobody ever
// sees it.
inline constexpr const char* kTestCameraVariable = "PALVO_TEST_CAMERA";
inline constexpr const char* kTestCameraName = "palvo test camera";
inline constexpr const char* kTestCameraKey = "palvo-test-camera";
bool TestCameraWanted();

// The preference value of a key: CRC-32 of its UTF-8 bytes, 64-bit.
uint64_t DevicePreference(const std::string& displayName);

// The text of the one option shown when a category has no device.
inline constexpr const char* kNoDeviceText = "无";

// BuildDeviceOptionList over a list that is known already: one option per
// device, value = key and text = name, both HTML-escaped (names come from
// hardware and users). The first text of `removeTexts` found in a name
// (looked for from the last to the first) is cut out of it. The device whose
// key matches `preference` is selected, else the default one, else the first. No device: one
// selected option with an empty value and kNoDeviceText.
std::string BuildDeviceOptionList(const std::vector<DeviceInfo>& devices, uint64_t preference,
                                  const std::vector<std::string>& removeTexts);

// The device a graph opens: the usable device whose key matches the
// preference, else the sound server's default (not the first listed: the
// user chose the default where the server is set up), else the first usable
// one; nullopt when there is none.
std::optional<DeviceInfo> ChooseDevice(const std::vector<DeviceInfo>& devices, uint64_t preference);

// The devices of a category as the device monitor sees them now, in its
// order; unusable ones (sound-server monitors, cameras without raw video)
// are kept with kind Unusable so callers can skip them. Empty when none.
std::vector<DeviceInfo> ListDevices(DeviceCategory category);

// Classification of one monitored device.
DeviceKind ClassifyDevice(GstDevice* device, DeviceCategory category);

// The stable key of one monitored device.
std::string DeviceKey(GstDevice* device);

}  // namespace media::devices
