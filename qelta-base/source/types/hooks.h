// The hooks an algorithm receives from its caller: percent reports, cooperative cancellation
// and log texts. None of them throws.
#pragma once

#include <atomic>
#include <memory>

namespace qelta::types {

class iProgress {
public:
    virtual void progress(int percent) = 0;
    virtual ~iProgress() = default;
};

class iCancel {
public:
    virtual ~iCancel() = default;
    // Cheap and callable from any worker thread.
    virtual bool isCancelled() = 0;
};

class iLog {
public:
    virtual void message(const char* text) = 0;
    virtual void error(const char* text) = 0;
    virtual void warning(const char* text) = 0;
    virtual void verbose(const char* text) = 0;
    virtual void debug(const char* text) = 0;
    virtual ~iLog() = default;
};

// Maps the percent of step `step` of `stepCount` steps onto the whole job and forwards only
// increases. One thread reports through an instance at a time.
class progressWithSteps : public iProgress {
public:
    static std::shared_ptr<progressWithSteps> create(iProgress* parent, int stepCount);

    void progress(int percent) override;

    int step = 0;

private:
    progressWithSteps(iProgress* parent, int stepCount) : parent_(parent), stepCount_(stepCount) {}

    iProgress* parent_;
    int lastReported_ = 0;
    int stepCount_;
};

// Forwards the percent of one part of a job as the matching percent of the range from..to of the
// whole (parent may be null). A part made of `steps` equal steps can count them instead: each
// `stepDone` forwards the share done so far whenever it reaches a new whole percent of the part,
// from any thread.
class progressRange : public iProgress {
public:
    progressRange(iProgress* parent, int from, int to, int steps = 100)
        : parent_(parent), from_(from), to_(to), steps_(steps < 1 ? 1 : steps)
    {
    }

    void progress(int percent) override;
    void stepDone();

private:
    iProgress* parent_;
    int from_, to_, steps_;
    std::atomic<int> done_{0};
    std::atomic<int> reported_{0}; // the part's percent last forwarded by stepDone
};

} // namespace qelta::types

// The log the stage dispatcher hands to the algorithms: each text goes to standard output as
// one line after its kind's prefix.
class consoleLog : public qelta::types::iLog {
public:
    void message(const char* text) override;
    void error(const char* text) override;
    void warning(const char* text) override;
    void verbose(const char* text) override;
    void debug(const char* text) override;
};
