#include "web/PageWork.h"

#include "framework/net/SocketException.h"

#include <atomic>
#include <mutex>
#include <set>
#include <sys/socket.h>

namespace {

// The scopes alive, under their lock: a scope leaves before its thread
// closes the connection, so a handle Cut shuts down is never one reused
// meanwhile for another file.
std::mutex g_lock;
std::set<PageWork::Scope*> g_scopes;
std::atomic<bool> g_cut{false};
thread_local PageWork::Scope* t_scope = nullptr;

const char* StepText(PageWork::Step step)
{
    switch (step) {
    case PageWork::Step::kHead:
        return "its head arriving";
    case PageWork::Step::kBody:
        return "its body arriving";
    case PageWork::Step::kBuilding:
        return "building its answer";
    case PageWork::Step::kWriting:
        return "writing its answer";
    }
    return "";
}

}  // namespace

PageWork::Scope::Scope(int handle) : m_handle(handle)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_scopes.insert(this);
    t_scope = this;
}

PageWork::Scope::~Scope()
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_scopes.erase(this);
    t_scope = nullptr;
}

void PageWork::SetLine(const std::string& loggableLine)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    if (t_scope != nullptr) {
        t_scope->m_line = loggableLine;
    }
}

void PageWork::SetStep(Step step)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    if (t_scope != nullptr) {
        t_scope->m_step = step;
    }
}

std::string PageWork::Describe()
{
    const std::lock_guard<std::mutex> lock(g_lock);
    std::string text;
    for (const Scope* scope : g_scopes) {
        if (scope->m_step == Step::kHead) {
            continue;
        }
        // "GET /Main.srv HTTP/1.1": the method and the path.
        const std::string& line = scope->m_line;
        const size_t version = line.rfind(' ');
        const std::string request = version == std::string::npos || version == 0 ? line : line.substr(0, version);
        text += (text.empty() ? "" : ", ") + request + " (" + StepText(scope->m_step) + ")";
    }
    return text;
}

void PageWork::Cut()
{
    g_cut = true;
    const std::lock_guard<std::mutex> lock(g_lock);
    for (const Scope* scope : g_scopes) {
        // Both ways: a blocked write and a read of a body return at once.
        ::shutdown(scope->m_handle, SHUT_RDWR);
    }
}

void PageWork::Reopen()
{
    g_cut = false;
}

bool PageWork::IsCut()
{
    return g_cut.load();
}

void PageWork::CheckCut()
{
    if (g_cut.load()) {
        throw SocketAbandonedException("PageWork - the stop ended the page's work");
    }
}
