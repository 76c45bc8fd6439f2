// Notices and yields: where the component hands control or a message back to its host.
#pragma once

#include <functional>
#include <string>

namespace tavrine {

using NoticeHandler = std::function<void(const std::string&)>;
using YieldHandler = std::function<void()>;

// An empty handler restores the default: a notice is one line on standard error, a yield does
// nothing. Handlers are process-wide and may be called from any thread that uses the library.
void set_notice_handler(NoticeHandler handler);
void set_yield_handler(YieldHandler handler);

void Notice(const std::string& text);
void Yield();

// Removes the temporary files of writes in progress on any thread (each file is written under
// a temporary name beside its target, then moved into place). Async-signal-safe: a host's
// SIGINT or SIGTERM handler calls it, then ends the process; the writes in progress are not
// expected to go on afterwards.
void RemovePartialFiles() noexcept;

}  // namespace tavrine
