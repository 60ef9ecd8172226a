#pragma once
// Locking rules that the compiler checks: which lock guards a field, which lock a function needs
// or must not hold. Clang's thread-safety analysis reads them (scripts/thread-safety.sh runs it
// over the product); every other compiler sees nothing.
#if defined(__clang__)
#define KESTRAVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTRAVA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KESTRAVA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KESTRAVA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KESTRAVA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KESTRAVA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KESTRAVA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KESTRAVA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KESTRAVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KESTRAVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KESTRAVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESTRAVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KESTRAVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KESTRAVA_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KESTRAVA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KESTRAVA_THREAD_ANNOTATION(no_thread_safety_analysis)
