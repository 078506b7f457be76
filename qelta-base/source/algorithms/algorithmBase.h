// The contract every processing algorithm implements, and `runAlgorithm`, which runs one: it fixes
// the number of parallel parts, calls init, the parts (each on its own thread, part 0 on the
// caller's), finish and always cleanup, and turns every exception into a result code:
// 0 success, 1 invalid call, 2 cancelled, 4 C string thrown, 6 boost::exception, 7 std::exception,
// 8 anything else, other values as returned by the algorithm's own steps. The first exception is
// also kept in the run record.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "types/hooks.h"
#include "types/scan.h"

namespace qelta::algorithms {

enum : int {
    resultSuccess = 0,
    resultInvalidCall = 1,
    resultCancelled = 2,
    resultCStringThrown = 4,
    resultBoostException = 6,
    resultStdException = 7,
    resultUnknownException = 8,
};

// The run record; owned by the caller and alive for the whole run.
struct algorithmData {
    std::vector<std::shared_ptr<qelta::types::scan>> input; // shared with the caller; may be changed in place
    std::vector<std::shared_ptr<qelta::types::scan>> output; // filled by the algorithm
    qelta::types::iProgress* progress = nullptr;
    qelta::types::iCancel* cancel = nullptr;
    qelta::types::iLog* log = nullptr;
    // Parts asked for: 0 as many as there are processors, negative invalid. The runner replaces it
    // with the part count actually used before it calls init.
    int threads = 0;
    // The first exception a step of the run threw (init, a part, finish or cleanup), kept by the
    // runner so that the caller can tell why the run failed; null when none did.
    std::exception_ptr failure;
};

class algorithmBase {
public:
    virtual const char* name() = 0;
    // Parts the algorithm can run in parallel: 0 as many as there are processors; negative makes
    // every run fail with code 1.
    virtual int threadCount() = 0;
    // Takes the record and its hooks; derived classes call this first, then check and copy their
    // input (throwing std::invalid_argument for an empty one). 1 for a null record.
    virtual int init(algorithmData* data);
    // One part of the work, called exactly once per part index, each on its own thread:
    // 0 done, 2 stopped on cancellation, anything else failure.
    virtual int run(int part) = 0;
    // Called once after every part returned 0 and no cancellation was reported; writes `output`.
    virtual int finish() = 0;
    // Releases run-time data; called once after any init attempt.
    virtual int cleanup();
    virtual ~algorithmBase() = default;

protected:
    // The thread count of the stage's own parallel loops: the runner's part count, every processor
    // for a record that has none (an init called without the runner).
    int loopThreads() const;

    algorithmData* data = nullptr;
    qelta::types::iProgress* progress = nullptr;
    qelta::types::iCancel* cancel = nullptr;
    qelta::types::iLog* log = nullptr;
};

// Synchronous: returns after every part has ended. The caller keeps `algorithm` and `data` alive
// until it returns.
int runAlgorithm(algorithmBase& algorithm, algorithmData* data);

} // namespace qelta::algorithms
