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
#define KST_ETIMEDOUT (-3)  /* nothing came in time: no event, or no reply from the box */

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
 * Events, taken whole.
 *
 * kst_wait_event blocks until an event is queued or timeout_ms passes (a
 * negative timeout waits without limit); it is woken by the event's arrival,
 * never by polling. It takes the event as GetNewAnswer and the caller-ID
 * getters together would: the event leaves the queue and becomes the current
 * event that the classic getters and SendLastCommandToNetwork read. A process
 * uses either kst_wait_event or GetNewAnswer to take events, not both: each
 * takes from the same queue. Returns KST_OK with *ev filled, KST_ETIMEDOUT,
 * or KST_EINVAL for a NULL ev. The first call starts the library.
 */
#define KST_EV_ANSWER 1
#define KST_EV_CALLER_ID 2
#define KST_EV_HOOK_ON 3
#define KST_EV_HOOK_OFF 4
#define KST_EV_DIAL_NUMBER 5
#define KST_EV_RING 6
#define KST_EV_LINE_DISCONNECT 7
#define KST_EV_MISSED_CALL 8
#define KST_EV_DEVICE_CONNECT 9
#define KST_EV_DEVICE_DISCONNECT 10
#define KST_EV_LINE_DISCONNECT_ALT 20
#define KST_EV_ENCODED_CALLER 30 /* caller-ID or digit data that could not be decoded */
#define KST_EV_UNKNOWN 100

#define KST_ABSENT_NONE 0
#define KST_ABSENT_UNAVAILABLE 1 /* 'O': out of area or unavailable */
#define KST_ABSENT_PRIVATE 2     /* 'P': withheld by the caller */

#define KST_CHECKSUM_UNKNOWN 0 /* no FSK data, or the data ends before its checksum */
#define KST_CHECKSUM_VALID 1
#define KST_CHECKSUM_INVALID 2

#define KST_NUMBER_SIZE 304 /* room for 100 bytes of number as UTF-8, and the NUL */
#define KST_RAW_SIZE 256

typedef struct kst_event {
  int code;   /* KST_EV_*, as GetNewAnswer reports it; 0 for a code of no known kind */
  int device; /* the box's device number (for a relayed event: the sender's) */
  int line;   /* -1 for events without a line */
  int value;  /* the third value of GetRing; 0 otherwise */
  char number[KST_NUMBER_SIZE];          /* caller ID as received, or the dialled digits */
  char number_standard[KST_NUMBER_SIZE]; /* the caller ID's normalised form */
  char name[KST_NUMBER_SIZE];            /* the caller's name, where the data carried one */
  int number_absence;                    /* KST_ABSENT_* */
  int name_absence;                      /* KST_ABSENT_* */
  int month, day, hour, minute;          /* as the caller-ID data carried them; 0 if absent */
  int has_date;
  int checksum;                          /* KST_CHECKSUM_* */
  int64_t timestamp_ms;                  /* when it was queued, in ms of a monotonic clock */
  size_t raw_len;                        /* the record's length; bytes beyond */
  unsigned char raw[KST_RAW_SIZE];       /* KST_RAW_SIZE are not copied */
} kst_event;

KST_API int KST_CALL kst_wait_event(kst_event* ev, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_KESTRUNE_H */
