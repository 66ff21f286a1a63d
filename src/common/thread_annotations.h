// Lock rules the compiler checks: Clang's thread-safety analysis (-Wthread-safety) reads
// these attributes; other compilers see nothing. Use them with Mutex and MutexLock from
// common/mutex.h, since the standard library's mutexes carry no annotations.
#pragma once

#if defined(__clang__)
#define TELLOVARIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TELLOVARIX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TELLOVARIX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TELLOVARIX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TELLOVARIX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TELLOVARIX_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TELLOVARIX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TELLOVARIX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TELLOVARIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TELLOVARIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TELLOVARIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TELLOVARIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TELLOVARIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) TELLOVARIX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TELLOVARIX_THREAD_ANNOTATION(no_thread_safety_analysis)
