#pragma once

namespace quorvel {

// Names the calling thread, as `top -H`, /proc/<pid>/task/<tid>/comm and debuggers show it.
// At most 15 characters; a longer name leaves the thread as it was.
void nameThisThread(const char* name);

}  // namespace quorvel
