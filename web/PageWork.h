#pragma once
// The requests the web connections are answering, for a stop. Each request
// under way is known by its line (without its query) and its step: its
// body arriving, its answer being built, its answer being written; the
// stop's log names them. When the stop's wait for them ends (Cut), their
// connections are shut down, so that a read of a body or a write of an
// answer returns at once, and work that runs long without the connection
// (an answer's checksum, an export, the reading of an upload) asks
// CheckCut between its steps and ends there.
//
// Safe from any thread. A Scope belongs to the thread of its request; the
// step and the line are those of the calling thread's Scope.

#include <string>

class PageWork {
public:
    enum class Step { kHead, kBody, kBuilding, kWriting };

    // The calling thread's request on the connection of this handle while
    // it lives; its step is kHead until the head has arrived.
    class Scope {
    public:
        explicit Scope(int handle);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class PageWork;
        int m_handle;
        std::string m_line;
        Step m_step = Step::kHead;
    };

    // Of the calling thread's request; nothing without one.
    static void SetLine(const std::string& loggableLine);
    static void SetStep(Step step);

    // The requests whose head has arrived, each as "GET /Main.srv (building
    // its answer)", joined by ", "; empty for none.
    [[nodiscard]] static std::string Describe();
    // Ends the work under way: its connections are shut down, and CheckCut
    // throws from now on, until Reopen.
    static void Cut();
    static void Reopen();
    [[nodiscard]] static bool IsCut();
    // Throws SocketAbandonedException once the work was cut.
    static void CheckCut();
};
