/*
 * Scales the percent of one step or one part of a job to the percent of the whole and passes it to
 * a parent, which may be null. Steps finished on several threads meet in two atomics, which decide
 * who reports. All five log kinds go through one helper that writes and flushes a line.
 */
#include "types/hooks.h"

#include <cstdio>
#include <string>

namespace qelta::types {

std::shared_ptr<progressWithSteps> progressWithSteps::create(iProgress* parent, int stepCount)
{
    return std::shared_ptr<progressWithSteps>(new progressWithSteps(parent, stepCount < 1 ? 1 : stepCount));
}

void progressWithSteps::progress(int percent)
{
    if (!parent_)
        return;
    // The added 0.5 rounds to nearest: step 1 of 4 at 50 percent gives 150 / 4 + 0.5 = 38.
    const float combined = (static_cast<float>(step) * 100.0f + static_cast<float>(percent)) /
                               static_cast<float>(stepCount_) + 0.5f;
    const int v = static_cast<int>(combined);
    if (v > lastReported_) {
        lastReported_ = v;
        parent_->progress(v);
    }
}

void progressRange::progress(int percent)
{
    if (parent_)
        parent_->progress(from_ + static_cast<int>(static_cast<float>((to_ - from_) * percent) / 100.0f + 0.5f));
}

void progressRange::stepDone()
{
    const int done = ++done_;
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / steps_);
    int last = reported_.load();
    // A failed exchange reloads `last`, so a thread overtaken by a higher percent leaves without
    // reporting, and each new percent has one reporter.
    while (percent > last)
        if (reported_.compare_exchange_weak(last, percent)) {
            progress(percent);
            return;
        }
}

} // namespace qelta::types

namespace {
// One write per line: stdio locks the stream for each call, so lines that the stage threads log
// at the same time never interleave.
void writeLine(const char* prefix, const char* text)
{
    std::string line(prefix);
    line += text ? text : "";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
} // namespace

void consoleLog::message(const char* text) { writeLine("message: ", text); }
void consoleLog::error(const char* text) { writeLine("error: ", text); }
void consoleLog::warning(const char* text) { writeLine("warning: ", text); }
void consoleLog::verbose(const char* text) { writeLine("verbose: ", text); }
void consoleLog::debug(const char* text) { writeLine("debug message: ", text); }
