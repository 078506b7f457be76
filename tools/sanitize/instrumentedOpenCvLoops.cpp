// Linked into the program and every test program of the ThreadSanitizer build (make tsan) only.
//
// OpenCV's parallel loops (cv::parallel_for_, under most of its filters, its remapping and its
// descriptor matcher) run on oneTBB through oneTBB's task templates compiled into Debian's
// libopencv_core, which the detector does not see. The worker that finishes a loop's last task
// tells the waiting thread so inside that uninstrumented code: the detector sees the scheduler's
// earlier reads of the loop's task context (on the stack of the thread that called OpenCV) and
// then that thread's later writes to the same stack, with no order between them, and reports the
// reuse of every such stack frame by whatever code of ours runs next. Here the same loops go
// through OpenCV's own oneTBB back end (its public header, the same oneTBB loop in an arena of every
// processor) compiled in this unit with the detector, so that the hand-back is seen and nothing
// about a task context needs suppressing.
#include <memory>

#include <opencv2/core/parallel/backend/parallel_for.tbb.hpp>

namespace {

__attribute__((constructor)) void runOpenCvLoopsInstrumented()
{
    // Before main, on the only thread: OpenCV asks for the back end to be replaced before any
    // loop runs; its thread count stays its own. The back end's arena is made here too: left to
    // its first loop, it would be made on one thread while another asks it for its thread count.
    cv::parallel::tbb::getArena().initialize();
    cv::parallel::setParallelForBackend(std::make_shared<cv::parallel::tbb::ParallelForBackend>(), false);
}

} // namespace
