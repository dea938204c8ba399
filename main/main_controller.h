#pragma once
// A feature of the main window. The window (CPalvoDlg) is a shell: page
// start, window placement and exit; everything else is a controller that
// owns its state and adds its rows (messages, timers, page clicks) to the
// window's maps (its menu commands among them) and registers the
// page-callable methods of its family. Adding a feature means adding a controller to
// the list in main_controllers.cpp, or rows to one, never a case in a
// central switch.
//
// What one controller needs of another is a narrow face (main_faces.h)
// handed to it when the controllers are made; the shell's Get<T> is for
// tests. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "main/main_faces.h"
#include "ui/window_maps.h"

namespace mainwnd {

class CPalvoDlg;
struct SessionHooks;

class MainController : public ui::WindowPart {
public:
    explicit MainController(CPalvoDlg& dlg) : m_dlg(dlg) { platform::AssertOnUiThread(); }

    // Adds this controller's message, timer, command and click rows (a second
    // row for an id that another controller claimed aborts at once).
    void Bind(ui::WindowMaps& maps) override = 0;
    // Registers this controller's page-callable method family with
    // ui::RegisterExternalHandler. Called for every main window; a family
    // registers once per process.
    virtual void RegisterExternalMethods() {}
    // The window exists (its page is loading).
    virtual void OnWindowCreated() {}
    // The main page is complete and shows the login view.
    virtual void OnPageComplete() {}
    // The main page came back after its web process ended (fnInit ran
    // again): put back this controller's part of what the page showed.
    virtual void OnPageReloaded() {}
    // The exit is asked for (once, before any controller may hold it): end
    // at once what a person or a peer would otherwise see go on while the
    // exit waits.
    virtual void OnExitAsked() {}
    // Before the exit road begins (each time it is asked for): true while
    // work of this controller must still go out; `resume` asks for the exit
    // again once the work is through.
    virtual bool HoldsExit(const std::function<void()>& resume) {
        (void)resume;
        return false;
    }
    // The exit road has begun (once, in list order, before the stop signal
    // is raised): let go of what this controller shows or holds.
    virtual void OnAppExit() {}
    // The stop signal is up and the receivers are woken (once, in list
    // order): end what needed the workers running until then.
    virtual void OnAppStopped() {}
    // The last step before the program ends (once, in the reverse of the
    // list order: what was made last lets go first): sweep what this
    // controller leaves on disk or on the network.
    virtual void OnFinalExit() {}

protected:
    CPalvoDlg& Dlg() const { return m_dlg; }

private:
    CPalvoDlg& m_dlg;
};

using MainControllerList = std::vector<std::unique_ptr<MainController>>;

// Every controller of the main window, in the order they bind (defined in
// main_controllers.cpp, the one place a new feature is added); `faces` gets
// what the window and the callers outside the controllers use; `hooks` and
// `urls` outlive the controllers.
MainControllerList MakeMainControllers(CPalvoDlg& dlg, MainFaces& faces, const SessionHooks& hooks,
                                       const UrlOpener& urls);

}  // namespace mainwnd
