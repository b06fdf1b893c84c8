// The program settings record exactly as the settings file stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vu {

// Single-byte fields leave no padding and no host byte order, so the record can be read and
// written as raw memory; the accessor pair joins and splits the 16-bit size.
struct TProgramSettings {
    uint8_t WriteProtocol;
    uint8_t ReplaceProtocol;
    uint8_t WarnSizeKBBytes[2];  // unsigned 16-bit, little-endian on every host
    uint8_t AutoStart;
    uint8_t Reserved;

    uint16_t WarnSizeKB() const {
        // 500 is stored as the bytes 0xF4, 0x01 and comes back as 0xF4 + 256.
        return static_cast<uint16_t>(WarnSizeKBBytes[0] | (WarnSizeKBBytes[1] << 8));
    }
    void setWarnSizeKB(uint16_t kb) {
        WarnSizeKBBytes[0] = static_cast<uint8_t>(kb & 0xFF);
        WarnSizeKBBytes[1] = static_cast<uint8_t>(kb >> 8);
    }
};

// A moved or resized field stops the build here instead of misreading existing settings files.
static_assert(std::is_trivially_copyable_v<TProgramSettings>);
static_assert(sizeof(TProgramSettings) == 6);
static_assert(offsetof(TProgramSettings, WriteProtocol) == 0);
static_assert(offsetof(TProgramSettings, ReplaceProtocol) == 1);
static_assert(offsetof(TProgramSettings, WarnSizeKBBytes) == 2);
static_assert(offsetof(TProgramSettings, AutoStart) == 4);
static_assert(offsetof(TProgramSettings, Reserved) == 5);

inline constexpr std::size_t kSettingsRecordSize = sizeof(TProgramSettings);

}  // namespace vu
