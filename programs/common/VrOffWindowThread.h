#pragma once
// A handler's blocking work (a query that waits for a peer) run on a thread of its own,
// while the window thread goes on serving the window's events, so that the window answers,
// repaints and can be closed meanwhile.

#include <functional>

#include "programs/common/VrConsole.h"

namespace vorn {

/// How many calls of VrRunOffTheWindowThread may run at once (nested in each other's
/// waits: a handler that runs while another one waits may start one of its own).
constexpr int kMaxOffWindowThreads = 8;

/// Runs AWork on a thread of its own and serves the window's events (a nested event loop)
/// until it has ended; rethrows what AWork threw. When the event loop is ended meanwhile
/// (the application terminates), AAbort is called on the window thread so that AWork ends
/// soon (close its connection, say), and what AWork throws then is not raised. Raises
/// EVrException when kMaxOffWindowThreads calls run already, or when no thread can be
/// started (the system has none to give); AWork then does not run. AStartThread starts the
/// thread (the default makes a std::thread). Called on another thread than the window's,
/// or without a Qt application, AWork runs on the calling thread.
void VrRunOffTheWindowThread(const std::function<void()>& AWork, const std::function<void()>& AAbort = {},
                             const TVrThreadStarter& AStartThread = {});

} // namespace vorn
