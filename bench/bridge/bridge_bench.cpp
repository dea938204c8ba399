// Prints how many synchronous page->program calls and program->page calls
// the page bridge makes per second, on a real window under X.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/gtk/web_host.h"
#include "platform/message_queue.h"
#include "ui/base_html.h"
#include "ui/external_object.h"

namespace {

// The names must match those given to SetHandler in main. The handler for "NN" reads two numbers
// and the one for "T" reads one text, with arguments counted from 1.
const ui::ExternalMethod kBenchMethods[] = {{"fnBenchAdd", 7001, "NN"}, {"fnBenchEcho", 7002, "T"}};

class BenchWindow : public ui::CPalvoBaseHtml {
public:
    // The window keeps a bare pointer and does not delete it, so the object passed in, a local of
    // main, has to outlive the window.
    explicit BenchWindow(ui::CImpIDispatch* ext) : CPalvoBaseHtml(0), m_ext(ext) {
        m_strPageUrl = platform::gtk::ResourceUrl("bench/bench.html");
    }
    ui::CImpIDispatch* GetExternal() override { return m_ext; }

private:
    ui::CImpIDispatch* m_ext;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    // With no display, the program replaces itself with a copy run under xvfb-run. The variable is
    // set first and is inherited by the new process, so a second pass cannot start it over again.
    if ((!display || !*display) && !std::getenv("PALVO_NO_XVFB_REEXEC")) {
        setenv("PALVO_NO_XVFB_REEXEC", "1", 1);
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1280x800x24")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        // execvp finds the end of the argument list by this null pointer. It returns only on
        // failure, and then control goes on to the GTK start below.
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
    }
    // GDK picks its backend while GTK initialises, so this has to come before gtk_init_check.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    platform::AttachToMainContext();

    ui::CImpIDispatch ext(kBenchMethods);
    ext.SetHandler("fnBenchAdd", [](const ui::ExternalArgs& a) { return ui::ScriptValue::Int(a.Number(1) + a.Number(2)); });
    ext.SetHandler("fnBenchEcho", [](const ui::ExternalArgs& a) { return ui::ScriptValue::Text(a.Text(1)); });
    auto* w = new BenchWindow(&ext);
    w->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow);
    // The loop turns the main context itself, and the time limit is tested only between
    // iterations.
    auto start = std::chrono::steady_clock::now();
    while (!w->m_bDocComplete && Seconds(start) < 20) g_main_context_iteration(nullptr, TRUE);
    if (!w->m_bDocComplete) {
        std::fprintf(stderr, "page did not load\n");
        return 1;
    }
    // Warm up both directions.
    w->CallScriptFunction("benchCalls", {"200"});
    for (int i = 0; i < 200; ++i) w->CallScriptFunction("pageNumber", {});

    const int kCalls = 20000;
    for (int run = 0; run < 3; ++run) {
        auto t = std::chrono::steady_clock::now();
        // One call into the page covers the whole batch, so the measured time includes that single
        // outer call.
        ui::ScriptValue sum = w->CallScriptFunction("benchCalls", {std::to_string(kCalls)});
        double s = Seconds(t);
        // The sum of i + 1 for i from 0 to kCalls - 1: 199990000 + 20000 = 200010000 for 20000
        // calls. The cast makes the product 64-bit, so a larger kCalls does not overflow int.
        long long want = (long long)kCalls * (kCalls - 1) / 2 + kCalls;
        std::printf("page->program sync calls: %8.0f /s  (%d calls, %s)\n", kCalls / s, kCalls,
                    sum.AsText() == std::to_string(want) ? "results ok" : "RESULTS WRONG");

        t = std::chrono::steady_clock::now();
        int ok = 0;
        // The comparison binds tighter than +=, so each answer of 42 adds one and ok reaches
        // kCalls only if every answer was right.
        for (int i = 0; i < kCalls; ++i) ok += w->CallScriptFunction("pageNumber", {}).AsInt() == 42;
        s = Seconds(t);
        std::printf("program->page sync calls: %8.0f /s  (%d calls, %s)\n", kCalls / s, kCalls,
                    ok == kCalls ? "results ok" : "RESULTS WRONG");
    }
    std::string big(100 * 1024, 'x');
    auto t = std::chrono::steady_clock::now();
    w->CallScriptFunction("benchEcho", {"200", big});
    // The 200 here must stay equal to the count passed to benchEcho, or the rate is wrong.
    std::printf("page->program 100 KB echo: %8.0f /s\n", 200 / Seconds(t));

    // The close message is posted, not run at once; the non-blocking iterations below give it
    // turns of the main context before the web host shuts down.
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    platform::gtk::ShutdownWebHost();
    return 0;
}
