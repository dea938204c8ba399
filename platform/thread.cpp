#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct ThreadRec {
    std::thread thread;
    bool finished = false;
};

// A leaf, held to add, mark or take a thread; the thread is created under
// it, but finished threads are joined after it is let go. StartThread is
// called under other locks (a message run's, the timers', the mixer's).
struct ThreadRegistry {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<ThreadId, ThreadRec> threads;
    ThreadId next_id = 1;
};

// Never destroyed: a worker that was let go may still finish during exit,
// and a joinable std::thread destroyed at exit would end the program.
ThreadRegistry& R() {
    static ThreadRegistry* registry = new ThreadRegistry;
    return *registry;
}

thread_local std::string t_name;

// Moves the threads that have finished out of the registry, to be joined
// once the lock is released.
void TakeFinished(ThreadRegistry& r, std::vector<std::thread>& out) {
    for (auto it = r.threads.begin(); it != r.threads.end();) {
        if (it->second.finished) {
            out.push_back(std::move(it->second.thread));
            it = r.threads.erase(it);
        } else {
            ++it;
        }
    }
}

void JoinEach(std::vector<std::thread>& threads) {
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::atomic<void (*)()> g_startHook{nullptr};

void RunThread(ThreadId id, std::string name, std::function<void()> fn) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (auto hook = g_startHook.load()) hook();
    t_name = std::move(name);
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "palvo: thread %s ended by an exception: %s\n", t_name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "palvo: thread %s ended by an exception\n", t_name.c_str());
    }
    fn = nullptr;  // whatever it captured goes before we count as finished
    auto& r = R();
    std::lock_guard lock(r.mutex);
    auto it = r.threads.find(id);
    if (it != r.threads.end()) it->second.finished = true;
    r.cv.notify_all();
}

}  // namespace

void SetThreadStartHook(void (*hook)()) { g_startHook.store(hook); }

ThreadId StartThread(std::string name, std::function<void()> fn) {
    auto& r = R();
    std::vector<std::thread> finished;
    ThreadId id = kNoThread;
    {
        std::lock_guard lock(r.mutex);
        TakeFinished(r, finished);
        id = r.next_id++;
        auto& rec = r.threads[id];
        try {
            rec.thread = std::thread(RunThread, id, std::move(name), std::move(fn));
        } catch (const std::system_error&) {
            r.threads.erase(id);
            id = kNoThread;
        }
    }
    JoinEach(finished);
    return id;
}

bool IsThreadRunning(ThreadId id) {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    auto it = r.threads.find(id);
    return it != r.threads.end() && !it->second.finished;
}

namespace {

// Joins thread `id` once `wait` (given the lock and the "gone or finished"
// test) says it finished; false when it did not.
template <class Wait>
bool JoinWhen(ThreadId id, Wait wait) {
    auto& r = R();
    std::thread done;
    {
        std::unique_lock lock(r.mutex);
        auto gone_or_finished = [&] {
            auto it = r.threads.find(id);
            return it == r.threads.end() || it->second.finished;
        };
        if (!wait(lock, gone_or_finished)) return false;
        auto it = r.threads.find(id);
        if (it == r.threads.end()) return true;
        done = std::move(it->second.thread);
        r.threads.erase(it);
    }
    if (done.joinable()) done.join();
    return true;
}

}  // namespace

bool JoinThread(ThreadId id, std::chrono::milliseconds timeout) {
    return JoinWhen(id, [&](std::unique_lock<std::mutex>& lock, auto done) {
        return R().cv.wait_for(lock, timeout, done);
    });
}

void JoinThread(ThreadId id) {
    JoinWhen(id, [](std::unique_lock<std::mutex>& lock, auto done) {
        R().cv.wait(lock, done);
        return true;
    });
}

bool JoinAllThreads(std::chrono::milliseconds timeout) {
    auto& r = R();
    std::vector<std::thread> finished;
    bool all = false;
    {
        std::unique_lock lock(r.mutex);
        all = r.cv.wait_for(lock, timeout, [&] {
            for (auto& [id, rec] : r.threads)
                if (!rec.finished) return false;
            return true;
        });
        TakeFinished(r, finished);
        if (!all) {
            for (auto& [id, rec] : r.threads) rec.thread.detach();
            r.threads.clear();
        }
    }
    JoinEach(finished);
    return all;
}

size_t RunningThreadCount() {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    size_t n = 0;
    for (auto& [id, rec] : r.threads)
        if (!rec.finished) ++n;
    return n;
}

const std::string& CurrentThreadName() { return t_name; }

}  // namespace platform
