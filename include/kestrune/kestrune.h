/*
 * Kestrune: USB caller-ID boxes for host programs.
 *
 * The modern C API. Every text is UTF-8 unless said otherwise; every buffer
 * comes with its size; failures are negative KST_E* codes.
 *
 * Calling convention: on 32-bit Windows every function here is stdcall
 * (KST_CALL), exported under its plain name, as Windows APIs are; a Pascal or
 * .NET host declares it that way. Elsewhere it is the platform's C convention.
 *
 * Thread safety: every function may be called from any thread at any time.
 */
#ifndef KESTRUNE_KESTRUNE_H
#define KESTRUNE_KESTRUNE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KST_CALL __stdcall
#define KST_API
#else
#define KST_CALL
#define KST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes. */
#define KST_OK 0
#define KST_EINVAL (-1)  /* an argument is out of range or a required pointer is NULL */
#define KST_ENOSPC (-2)  /* the caller's buffer is too small */

/* The library's version, "major.minor.patch". The text is static. */
KST_API const char* KST_CALL kst_version(void);

/*
 * Every text the library would show in a message box ("Error Code: 2", ...)
 * goes to fn instead, with user passed back. On Windows the modal message box
 * is shown only while no handler is set; elsewhere, without a handler, the text
 * goes to standard error. fn may be called from any of the library's threads,
 * also several at once, and the library waits until it returns. NULL removes
 * the handler.
 */
typedef void(KST_CALL* kst_message_handler)(const char* utf8, void* user);
KST_API void KST_CALL kst_set_message_handler(kst_message_handler fn, void* user);

/*
 * The standard form of a telephone number (digits only; empty for fewer than
 * three digits). in holds len bytes of any content. Writes the digits and a
 * terminating NUL into out, and returns the number of digits; KST_ENOSPC when
 * cap cannot hold them and the NUL (nothing is written then), KST_EINVAL for a
 * NULL in with len > 0 or a NULL out.
 */
KST_API long KST_CALL kst_normalise_number(const char* in, size_t len, char* out, size_t cap);

/*
 * String kinds of the classic export table outside Windows.
 *
 * WideString: UTF-16 text with its length in bytes in the 4 bytes before it
 * (the BSTR layout); NULL is the empty text. A classic export that returns a
 * WideString releases the variable's old value with kst_bstr_free and stores
 * a new one (NULL for empty); the host releases what it receives with
 * kst_bstr_free.
 */
typedef uint16_t* kst_bstr;
KST_API kst_bstr KST_CALL kst_bstr_alloc(const uint16_t* text, uint32_t units);
KST_API void KST_CALL kst_bstr_free(kst_bstr text);
/* Length in UTF-16 units; 0 for NULL. */
KST_API uint32_t KST_CALL kst_bstr_len(const uint16_t* text);

/*
 * AnsiString: 8-bit text preceded by a 12-byte header (16-bit code page,
 * 16-bit element size 1, 32-bit reference count, 32-bit length) and followed
 * by a NUL; NULL is the empty string.
 *
 * kst_ansi_new makes a string as a host's own (reference count 1);
 * kst_ansi_release drops one reference from it and frees it at 0.
 *
 * A classic export that returns an AnsiString stores a string of the
 * library's own with reference count -1: never count or free it yourself.
 * Hand it back as the old value of a later result variable, or pass it to
 * kst_ansi_release, and the library frees it; what is left is freed when the
 * library is unloaded. The library never frees, writes into or counts a
 * string it did not make: an old value it does not know is left as it is,
 * and string arguments are only read.
 */
KST_API char* KST_CALL kst_ansi_new(const char* bytes, size_t len);
KST_API void KST_CALL kst_ansi_release(char* text);
/* Length in bytes; 0 for NULL. */
KST_API size_t KST_CALL kst_ansi_len(const char* text);

/*
 * ---------------------------------------------------------------------------
 * Event relay
 * ---------------------------------------------------------------------------
 *
 * The relay listener queues only lines that come from allowed peers; a
 * connection from any other peer is closed before anything is read from it.
 * At load the allowed peers are loopback, private and link-local networks:
 *   127.0.0.0/8, ::1, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
 *   169.254.0.0/16, fc00::/7, fe80::/10
 *
 * kst_relay_allow replaces that list. list holds addresses ("192.0.2.7",
 * "2001:db8::1") and networks in CIDR form ("192.0.2.0/24", "2001:db8::/32"),
 * separated by commas and/or blanks; "*" allows every peer, and a list with no
 * entry allows none. An IPv4 peer that reaches the listener as an
 * IPv4-mapped IPv6 address is judged by its IPv4 address. The list applies to
 * connections accepted after the call, and may be set before the library
 * starts.
 *
 * Returns KST_OK, or KST_EINVAL for NULL or a list with an entry that is none
 * of the above; the old list then stays.
 */
KST_API int KST_CALL kst_relay_allow(const char* list);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_KESTRUNE_H */
