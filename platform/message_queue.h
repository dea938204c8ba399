#pragma once
// Window handles and the UI thread's posted-message queue.
//
// One UI thread runs every window. Worker threads (and windows among
// themselves) talk to a window by posting a message to its handle: the
// message goes into one FIFO queue, which the GLib main loop drains on the
// UI thread. A message may carry a typed payload; the receiving handler
// takes ownership with Message::Take<T>(). A payload nobody takes is freed
// when its message has been handled, when its window is gone, when the post
// is refused and when the queue shuts down: it is never leaked.
//
// Usage on the UI thread:
//     platform::AttachToMainContext();           // once, before the loop runs
//     HWND h = platform::RegisterWindow([](platform::Message& m) -> int64_t {
//         if (m.msg == platform::WM_PEERMESSAGE) {
//             auto rec = m.Take<MessageRecord>();
//             ...
//         }
//         return 0;
//     });
// From any thread:
//     platform::PostMessage(h, platform::WM_PEERMESSAGE, std::make_unique<MessageRecord>(...));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/wm_messages.h"

typedef struct _GMainContext GMainContext;

namespace platform {

// A window handle. 0 is no window. Handles are never reused while the
// program runs, so a stale handle can never reach a newer window.
using HWND = uint32_t;
inline constexpr HWND kNoWindow = 0;

// Base of everything a message carries. Derive from it directly, or post any
// other type through Boxed<T> (PostMessage and MakePayload do that for you).
struct Payload {
    virtual ~Payload() = default;
};

// Holds a value of a type that does not derive from Payload.
template <class T>
struct Boxed final : Payload {
    explicit Boxed(std::unique_ptr<T> v) : value(std::move(v)) {}
    std::unique_ptr<T> value;
};

// Wraps an owned object as a payload; an object that already is a Payload is
// passed through unchanged. A null pointer gives a null payload.
template <class T>
std::unique_ptr<Payload> ToPayload(std::unique_ptr<T> v) {
    if (!v) return nullptr;
    if constexpr (std::is_base_of_v<Payload, T>)
        return std::unique_ptr<Payload>(std::move(v));
    else
        return std::make_unique<Boxed<T>>(std::move(v));
}

// ToPayload(std::make_unique<T>(args...)).
template <class T, class... Args>
std::unique_ptr<Payload> MakePayload(Args&&... args) {
    return ToPayload(std::make_unique<T>(std::forward<Args>(args)...));
}

struct Message {
    HWND hwnd = kNoWindow;
    uint32_t msg = 0;
    std::unique_ptr<Payload> payload;
    int64_t wParam = 0;
    int64_t lParam = 0;

    // Takes the payload over when it holds a T (posted as T, or as a class
    // derived from T when T derives from Payload). Returns nullptr and leaves
    // the payload in place on a type mismatch or when there is none.
    template <class T>
    std::unique_ptr<T> Take() {
        if constexpr (std::is_base_of_v<Payload, T>) {
            if (auto* p = dynamic_cast<T*>(payload.get())) {
                payload.release();
                return std::unique_ptr<T>(p);
            }
        } else {
            if (auto* b = dynamic_cast<Boxed<T>*>(payload.get())) {
                auto v = std::move(b->value);
                payload.reset();
                return v;
            }
        }
        return nullptr;
    }

    // The payload as a T without taking it, or nullptr.
    template <class T>
    T* Peek() const {
        if constexpr (std::is_base_of_v<Payload, T>) {
            return dynamic_cast<T*>(payload.get());
        } else {
            auto* b = dynamic_cast<Boxed<T>*>(payload.get());
            return b ? b->value.get() : nullptr;
        }
    }
};

// A window procedure. Runs on the UI thread. Its result is what SendMessage
// returns; for posted messages it is ignored.
using Handler = std::function<int64_t(Message&)>;

// Creates a window handle whose messages go to `handler`. Any thread.
HWND RegisterWindow(Handler handler);

// The same for a handler that returns nothing (it answers 0).
template <class F>
    requires std::is_void_v<std::invoke_result_t<F&, Message&>>
HWND RegisterWindow(F handler) {
    return RegisterWindow(Handler([h = std::move(handler)](Message& m) mutable -> int64_t {
        h(m);
        return 0;
    }));
}

// Closes a handle: its queued messages are dropped (payloads freed), its
// timers die, a worker waiting in SendMessage on it gets no answer at once.
// Safe to call from the window's own handler. Unknown handles are ignored.
void UnregisterWindow(HWND hwnd);

// True while `hwnd` is registered.
bool IsWindow(HWND hwnd);

// Queues a message for `hwnd`. Safe from any thread; messages are handled in
// the order they were posted, across all threads and windows. Returns false,
// freeing the payload, when `hwnd` is not a window or the queue is shut down.
// A message still queued when its window closes is dropped and freed.
bool PostMessage(HWND hwnd, uint32_t msg, std::unique_ptr<Payload> payload = {},
                 int64_t wParam = 0, int64_t lParam = 0);

// PostMessage with any owned object as payload (see ToPayload).
template <class T>
    requires(!std::is_same_v<T, Payload>)
bool PostMessage(HWND hwnd, uint32_t msg, std::unique_ptr<T> payload,
                 int64_t wParam = 0, int64_t lParam = 0) {
    return PostMessage(hwnd, msg, ToPayload(std::move(payload)), wParam, lParam);
}

inline constexpr std::chrono::milliseconds kDefaultSendTimeout{5000};

// Delivers a message synchronously and returns the handler's answer.
// On the UI thread the handler runs at once. On another thread the message is
// queued ahead of posted messages and the caller blocks until the UI thread
// has handled it or `timeout` has passed. Returns nullopt when `hwnd` is not
// (or no longer) a window, the queue is shut down, or the time ran out; a
// message that timed out is never handled afterwards unless its handler had
// already started.
std::optional<int64_t> SendMessageTimeout(HWND hwnd, uint32_t msg,
                                          std::unique_ptr<Payload> payload = {},
                                          int64_t wParam = 0, int64_t lParam = 0,
                                          std::chrono::milliseconds timeout = kDefaultSendTimeout);

// SendMessageTimeout with 0 for every failure.
int64_t SendMessage(HWND hwnd, uint32_t msg, std::unique_ptr<Payload> payload = {},
                    int64_t wParam = 0, int64_t lParam = 0,
                    std::chrono::milliseconds timeout = kDefaultSendTimeout);

// Drains the queue from a GSource on `context` (nullptr: the default main
// context) and makes the calling thread the UI thread. Call once from the
// thread that will run that context; timers use the same context. The source
// may recurse, so messages keep flowing while a handler runs a modal loop.
// After ShutdownQueue this opens the queue again.
void AttachToMainContext(GMainContext* context = nullptr);

// The context given to AttachToMainContext, or nullptr before that.
GMainContext* AttachedContext();

// While the UI thread waits for a page's answer, the page's web process may
// itself wait for WebKit's own work on this thread (a request to our scheme,
// a question WebKit asks the view). Such a wait runs the main loop for that
// work alone: the program's messages, timers, idles, bridge frames and input
// stay queued until the outermost wait ends, so no handler of ours runs in
// the middle of another. UI thread only.
class PageWaitScope {
public:
    PageWaitScope();
    ~PageWaitScope();
    PageWaitScope(const PageWaitScope&) = delete;
    PageWaitScope& operator=(const PageWaitScope&) = delete;
};

// True while a PageWaitScope is open on the UI thread.
bool InPageWait();

// Runs `fn` on the UI thread each time the outermost wait for a page ends:
// what was held back meanwhile is resumed there. Sources that are held must
// not stay ready meanwhile, or WebKit's lower-priority work would starve.
void OnPageWaitsEnded(std::function<void()> fn);

// A modal loop (a menu, a dialog) that a handler runs inside a wait for a
// page: everything runs again until it ends, as it waits for the person.
class ModalLoopScope {
public:
    ModalLoopScope();
    ~ModalLoopScope();
    ModalLoopScope(const ModalLoopScope&) = delete;
    ModalLoopScope& operator=(const ModalLoopScope&) = delete;

private:
    int m_nSavedWaits;
};

// Closes the queue: later posts are refused, every queued message and its
// payload is freed, pending sends fail, every window handle and timer is
// dropped and the GSource is removed. Call on the UI thread at exit.
void ShutdownQueue();

// Handles every message queued now (and those the handlers post meanwhile)
// on the calling thread, which becomes the UI thread if there is none yet.
// Returns the number handled. For tests that don't run a main loop.
size_t RunPendingForTests();

// Number of messages waiting. For tests and traces.
size_t PendingMessageCount();

// True on the UI thread (the thread that attached the queue).
bool IsUiThread();

// Aborts with a message when called on another thread once a UI thread
// exists; in every build but Release. Called first thing by the functions
// whose header says "UI thread only".
void AssertOnUiThread();

}  // namespace platform
