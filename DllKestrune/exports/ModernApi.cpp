// SPDX-License-Identifier: Apache-2.0
// The modern C API of kestrune.h.
#include <cstring>
#include <span>

#include "DllKestrune/boundary/AnsiString.h"
#include "DllKestrune/boundary/WideString.h"
#include "DllKestrune/exports/ExportSupport.h"
#include "Kestrune/events/NormaliseNumber.h"
#include <kestrune/kestrune.h>

using namespace kestrune;

extern "C" {

KST_API const char* KST_CALL kst_version(void) { return KESTRUNE_VERSION; }

KST_API const char* KST_CALL kst_strerror(int code) {
  switch (code) {
    case KST_OK: return "no error";
    case KST_EINVAL: return "an argument is out of range or a required pointer is NULL";
    case KST_ENOSPC: return "the caller's buffer is too small";
    case KST_ETIMEDOUT: return "nothing came in time: no event, or no reply from the box";
    case KST_ESTATE: return "not now: the library has started, or virtual boxes are not enabled";
    case KST_EREFUSED: return "the box answered, but not with a confirmation";
    case KST_EUNREACHABLE: return "the relay peer could not be reached";
    default: return "unknown error code";
  }
}

KST_API void KST_CALL kst_set_message_handler(kst_message_handler fn, void* user) {
  ProcessLibrary().SetMessageHandler(fn, user);
}

KST_API long KST_CALL kst_normalise_number(const char* in, size_t len, char* out, size_t cap) {
  if ((!in && len > 0) || !out) return KST_EINVAL;
  return Shielded([&]() -> long {
    auto bytes = reinterpret_cast<const std::uint8_t*>(in);
    Bytes standard = NormaliseNumber(std::span(bytes, bytes ? len : 0));
    if (standard.size() + 1 > cap) return KST_ENOSPC;
    if (!standard.empty()) std::memcpy(out, standard.data(), standard.size());
    out[standard.size()] = '\0';
    return static_cast<long>(standard.size());
  }, KST_EINVAL);
}

KST_API kst_bstr KST_CALL kst_bstr_alloc(const uint16_t* text, uint32_t units) {
  if (!text) return nullptr;
  return Shielded([&] {
    return AllocWide(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
  }, kst_bstr(nullptr));
}

KST_API void KST_CALL kst_bstr_free(kst_bstr text) { FreeWide(text); }

KST_API uint32_t KST_CALL kst_bstr_len(const uint16_t* text) { return WideLength(text); }

KST_API char* KST_CALL kst_ansi_new(const char* bytes, size_t len) {
  if (!bytes && len > 0) return nullptr;
  return Shielded([&] {
    auto data = reinterpret_cast<const std::uint8_t*>(bytes);
    return NewAnsiBlock(std::span(data, data ? len : 0), ProcessLibrary().Codes().Number(), 1);
  }, static_cast<char*>(nullptr));
}

KST_API void KST_CALL kst_ansi_release(char* text) {
  if (!text || ProcessLibrary().AnsiResultBlocks().Release(text)) return;
  // A host's own string: Pascal's rules. Constants (count -1) are never freed.
  AnsiHeader* header = HeaderOf(text);
  if (header->refCount > 0 && --header->refCount == 0) FreeAnsiBlock(text);
}

KST_API size_t KST_CALL kst_ansi_len(const char* text) { return AnsiLength(text); }

}  // extern "C"
