// SPDX-License-Identifier: Apache-2.0
// The modern API's binary interface as it was first released: within major
// version 1 functions are only added, so a host built against 1.0 keeps
// working. Changing a function's type, a record's layout or a code's value
// fails this file's compilation; a new function needs no line here.
#include <cstddef>
#include <type_traits>

#include <kestrune/kestrune.h>

namespace {

template <typename Function, typename Expected>
constexpr bool kSameType = std::is_same_v<Function, Expected>;

static_assert(KST_VERSION_MAJOR == 1, "a new major version may change this interface");

static_assert(kSameType<decltype(&kst_version), const char*(KST_CALL*)()>);
static_assert(kSameType<decltype(&kst_set_message_handler), void(KST_CALL*)(kst_message_handler, void*)>);
static_assert(kSameType<kst_message_handler, void(KST_CALL*)(const char*, void*)>);
static_assert(kSameType<decltype(&kst_normalise_number), long(KST_CALL*)(const char*, size_t, char*, size_t)>);
static_assert(kSameType<kst_bstr, uint16_t*>);
static_assert(kSameType<decltype(&kst_bstr_alloc), kst_bstr(KST_CALL*)(const uint16_t*, uint32_t)>);
static_assert(kSameType<decltype(&kst_bstr_free), void(KST_CALL*)(kst_bstr)>);
static_assert(kSameType<decltype(&kst_bstr_len), uint32_t(KST_CALL*)(const uint16_t*)>);
static_assert(kSameType<decltype(&kst_ansi_new), char*(KST_CALL*)(const char*, size_t)>);
static_assert(kSameType<decltype(&kst_ansi_release), void(KST_CALL*)(char*)>);
static_assert(kSameType<decltype(&kst_ansi_len), size_t(KST_CALL*)(const char*)>);
static_assert(kSameType<decltype(&kst_relay_allow), int(KST_CALL*)(const char*)>);
static_assert(kSameType<decltype(&kst_relay_listener_off), int(KST_CALL*)()>);
static_assert(kSameType<decltype(&kst_relay_listening), int(KST_CALL*)(char*, size_t)>);
static_assert(kSameType<decltype(&kst_sim_enable), int(KST_CALL*)()>);
static_assert(kSameType<decltype(&kst_sim_plug), int(KST_CALL*)(const char*)>);
static_assert(kSameType<decltype(&kst_sim_unplug), int(KST_CALL*)(int)>);
static_assert(kSameType<decltype(&kst_sim_queue_message), int(KST_CALL*)(int, const unsigned char*, size_t)>);
static_assert(kSameType<decltype(&kst_sim_offer_report), int(KST_CALL*)(int, const unsigned char*)>);
static_assert(kSameType<decltype(&kst_sim_set_reply), int(KST_CALL*)(int, int, const unsigned char*, size_t)>);
static_assert(kSameType<decltype(&kst_sim_commands), size_t(KST_CALL*)(int, unsigned char*, size_t)>);
static_assert(kSameType<decltype(&kst_sim_play), int(KST_CALL*)(const char*, size_t, const char*, char*, size_t)>);
static_assert(kSameType<decltype(&kst_wait_event), int(KST_CALL*)(kst_event*, int)>);
static_assert(kSameType<decltype(&kst_devices), int(KST_CALL*)(kst_device*, size_t)>);
static_assert(kSameType<decltype(&kst_boxes_attached), int(KST_CALL*)()>);
static_assert(kSameType<decltype(&kst_select), int(KST_CALL*)(int)>);
static_assert(kSameType<decltype(&kst_firmware), int(KST_CALL*)(kst_firmware_info*)>);
static_assert(kSameType<decltype(&kst_line_status), int(KST_CALL*)(char*, size_t)>);
static_assert(kSameType<decltype(&kst_device_number), int(KST_CALL*)()>);
static_assert(kSameType<decltype(&kst_set_device_number), int(KST_CALL*)(int)>);
static_assert(kSameType<decltype(&kst_factory_default), int(KST_CALL*)()>);
static_assert(kSameType<decltype(&kst_settings_get), int(KST_CALL*)(unsigned char*, size_t)>);
static_assert(kSameType<decltype(&kst_settings_set), int(KST_CALL*)(const unsigned char*, size_t, int)>);
static_assert(kSameType<decltype(&kst_relay_send), int(KST_CALL*)(const char*, int)>);

// Codes and sizes a host compiled in.
static_assert(KST_OK == 0 && KST_EINVAL == -1 && KST_ENOSPC == -2 && KST_ETIMEDOUT == -3 &&
              KST_ESTATE == -4 && KST_EREFUSED == -5 && KST_EUNREACHABLE == -6);
static_assert(KST_EV_ANSWER == 1 && KST_EV_CALLER_ID == 2 && KST_EV_HOOK_ON == 3 &&
              KST_EV_HOOK_OFF == 4 && KST_EV_DIAL_NUMBER == 5 && KST_EV_RING == 6 &&
              KST_EV_LINE_DISCONNECT == 7 && KST_EV_MISSED_CALL == 8 &&
              KST_EV_DEVICE_CONNECT == 9 && KST_EV_DEVICE_DISCONNECT == 10 &&
              KST_EV_LINE_DISCONNECT_ALT == 20 && KST_EV_ENCODED_CALLER == 30 &&
              KST_EV_UNKNOWN == 100);
static_assert(KST_NUMBER_SIZE == 304 && KST_RAW_SIZE == 256 && KST_IDENTITY_SIZE == 256 &&
              KST_TEXT_SIZE == 64);

// The records' layouts, field by field, as a host's compiler lays them out.
constexpr size_t kNumbers = offsetof(kst_event, number);
static_assert(offsetof(kst_event, code) == 0 && offsetof(kst_event, device) == 4 &&
              offsetof(kst_event, line) == 8 && offsetof(kst_event, value) == 12 && kNumbers == 16);
static_assert(offsetof(kst_event, number_standard) == kNumbers + KST_NUMBER_SIZE &&
              offsetof(kst_event, name) == kNumbers + 2 * KST_NUMBER_SIZE &&
              offsetof(kst_event, number_absence) == kNumbers + 3 * KST_NUMBER_SIZE);
constexpr size_t kAfterNames = kNumbers + 3 * KST_NUMBER_SIZE;
static_assert(offsetof(kst_event, name_absence) == kAfterNames + 4 &&
              offsetof(kst_event, month) == kAfterNames + 8 &&
              offsetof(kst_event, minute) == kAfterNames + 20 &&
              offsetof(kst_event, has_date) == kAfterNames + 24 &&
              offsetof(kst_event, checksum) == kAfterNames + 28);
static_assert(offsetof(kst_event, timestamp_ms) == (kAfterNames + 32 + alignof(int64_t) - 1) /
                                                       alignof(int64_t) * alignof(int64_t));
static_assert(offsetof(kst_event, raw_len) == offsetof(kst_event, timestamp_ms) + 8 &&
              offsetof(kst_event, raw) == offsetof(kst_event, raw_len) + sizeof(size_t) &&
              offsetof(kst_event, origin) == offsetof(kst_event, raw) + KST_RAW_SIZE);
static_assert(offsetof(kst_device, number) == 0 && offsetof(kst_device, identity) == 4 &&
              sizeof(kst_device) == 4 + KST_IDENTITY_SIZE);
static_assert(offsetof(kst_firmware_info, serial) == 0 &&
              offsetof(kst_firmware_info, line) == KST_TEXT_SIZE &&
              offsetof(kst_firmware_info, version) == 2 * KST_TEXT_SIZE &&
              sizeof(kst_firmware_info) == 3 * KST_TEXT_SIZE);

}  // namespace
