/*
 * Builds the service registry from factories whose services report to one log, then compares the
 * order of creation, initialisation and deletion with the expected lists. The fixture owns the log
 * and publishes it through a global pointer, which the factories, the Init overrides and the
 * deletion handlers all use, so a registry must be gone before the fixture is torn down. Other
 * tests make one service fail or go missing, vary the thread count, and destroy the registry while
 * a stage is running.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <mutex>

#include "model/ModelStorage.h"
#include "processing/AlgorithmProcessor.h"
#include "rendering/DataCalculations.h"
#include "services/GlobalObjects.h"
#include "loader/ModelLoader.h"
#include "rendering/ModelRendering.h"
#include "settings/AppSettings.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/meshFixtures.h"
#include "tasks/TaskProcessor.h"

namespace {

// The mutex covers both adding and filtering, so services may log from pool threads while the test
// thread reads; with() hands out a copy that later additions do not touch.
struct Log {
    std::mutex m;
    QStringList lines;
    void add(const QString& s)
    {
        std::lock_guard<std::mutex> l(m);
        lines << s;
    }
    // The lines that start with `prefix`, without it.
    QStringList with(const QString& prefix)
    {
        std::lock_guard<std::mutex> l(m);
        QStringList out;
        for (const QString& s : lines)
            if (s.startsWith(prefix))
                out << s.mid(prefix.size());
        return out;
    }
};

// Set only between SetUp and TearDown and used without a null check, so services may be created or
// destroyed only in that span.
Log* gLog = nullptr;

// Logs "create" once the constructor has finished. "delete" comes from QObject's own destructor,
// after those of the derived classes, so for the pool it appears only when stopWorkers() has
// returned. The name is captured by value because the handler outlives this call.
template <class T>
T* watched(T* service, const QString& name)
{
    gLog->add("create " + name);
    QObject::connect(service, &QObject::destroyed, [name] { gLog->add("delete " + name); });
    return service;
}

// The comma operator logs first and then returns the base result, so an Init that fails is still
// in the log. The other Init overrides below work the same way.
struct LoggedModelStorage : ModelStorage {
    bool Init(IGlobalObjects* g) override { return gLog->add("init ModelStorage"), ModelStorage::Init(g); }
};
struct LoggedLoader : ModelLoader {
    bool Init(IGlobalObjects* g) override { return gLog->add("init ModelLoader"), ModelLoader::Init(g); }
};
// With startResult false the call is logged, but the base Start is skipped and failure is
// returned, which imitates a pool that cannot start.
struct LoggedPool : TaskProcessor {
    bool startResult;
    LoggedPool(int workers, bool start) : TaskProcessor(workers), startResult(start) {}
    ~LoggedPool() override { stopWorkers(); }
    bool Start(void* p) override
    {
        gLog->add("init TaskProcessor");
        return startResult && TaskProcessor::Start(p);
    }
};
struct LoggedProcessor : AlgorithmProcessor {
    bool Init(IGlobalObjects* g) override { return gLog->add("init AlgorithmProcessor"), AlgorithmProcessor::Init(g); }
};
struct LoggedRendering : ModelRendering {
    bool Init(IGlobalObjects* g) override { return gLog->add("init ModelRendering"), ModelRendering::Init(g); }
};
struct LoggedSettings : AppSettings {
    bool Init(IGlobalObjects* g) override { return gLog->add("init AppSettings"), AppSettings::Init(g); }
};

GlobalObjectsFactories loggedFactories(bool poolStarts = true, int idealThreads = 0)
{
    GlobalObjectsFactories f;
    f.modelStorage = [] { return watched(new LoggedModelStorage, "ModelStorage"); };
    f.modelLoader = [] { return watched(new LoggedLoader, "ModelLoader"); };
    f.taskProcessor = [poolStarts](int workers) { return watched(new LoggedPool(workers, poolStarts), "TaskProcessor"); };
    f.algorithmProcessor = [] { return watched(new LoggedProcessor, "AlgorithmProcessor"); };
    // The shared pointer is made from the concrete pointer, so it deletes the object as a
    // LoggedRendering even though it is held as the interface.
    f.modelRendering = [] {
        auto* r = watched(new LoggedRendering, "ModelRendering");
        return std::shared_ptr<IModelRendering>(r);
    };
    f.dataCalculations = [] { return watched(new DataCalculations, "DataCalculations"); };
    f.settings = [] { return watched(new LoggedSettings, "AppSettings"); };
    f.archFunc = [] { return watched(new ArchFunc, "ArchFunc"); };
    f.idealThreadCount = idealThreads;
    return f;
}

// GoogleTest makes a new fixture for each test, so each starts with an empty log.
struct GlobalObjectsTest : ::testing::Test {
    Log log;
    void SetUp() override { gLog = &log; }
    void TearDown() override { gLog = nullptr; }
};

TEST_F(GlobalObjectsTest, CreatesInitialisesAndDeletesInOrder)
{
    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects(loggedFactories());
    ASSERT_TRUE(globals);
    EXPECT_TRUE(globals->IsInitialized());
    EXPECT_EQ(log.with("create "), QStringList({"ModelStorage", "ModelLoader", "TaskProcessor", "AlgorithmProcessor",
                                                "ModelRendering", "DataCalculations", "AppSettings", "ArchFunc"}));
    // DataCalculations and ArchFunc are created as plain classes without a logging override, so
    // their absence here says nothing about their initialisation.
    EXPECT_EQ(log.with("init "), QStringList({"ModelStorage", "ModelLoader", "TaskProcessor", "AlgorithmProcessor",
                                              "ModelRendering", "AppSettings"}));
    ASSERT_NE(globals->GetSurfaceStorage(), nullptr);
    EXPECT_EQ(globals->GetTaskProcessor()->GetStartParameter(), globals.get());
    // Services reach each other through the registry; the casts the windows rely on succeed.
    auto* object = dynamic_cast<QObject*>(globals.get());
    // qobject_cast finds an interface only if the class declares it to Qt's meta-object system; a
    // working dynamic_cast would not prove that.
    EXPECT_EQ(qobject_cast<IGlobalObjects*>(object), globals.get());
    EXPECT_EQ(qobject_cast<IAlgorithmProcessor*>(globals->GetAlgorithmProcessor()->GetQObject()),
              globals->GetAlgorithmProcessor());
    EXPECT_EQ(globals->GetName(8), "scan_info.xml");
    EXPECT_EQ(globals->GetAlgorithmProcessor()->GetStage(4)->name, "Finalizing Mesh");

    // Destroyed explicitly so that the deletions are logged before the comparison.
    globals.reset();
    // This is not the reverse of creation: the processor goes before the pool, the pool before the
    // loader and the model storage, and the shared rendering service comes last.
    EXPECT_EQ(log.with("delete "), QStringList({"DataCalculations", "AlgorithmProcessor", "TaskProcessor",
                                                "ModelLoader", "ModelStorage", "AppSettings", "ArchFunc",
                                                "ModelRendering"}));
}

TEST_F(GlobalObjectsTest, FailedPoolStartStopsInitialisationAndDeletesEverything)
{
    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects(loggedFactories(false));
    EXPECT_FALSE(globals);
    EXPECT_EQ(log.with("init "), QStringList({"ModelStorage", "ModelLoader", "TaskProcessor"}));
    // All eight are deleted although only three got as far as initialisation, so creation is
    // complete before the first Init.
    EXPECT_EQ(log.with("delete ").size(), 8);
}

TEST_F(GlobalObjectsTest, MissingServiceLeavesTheRegistryUninitialised)
{
    GlobalObjectsFactories f = loggedFactories();
    f.archFunc = []() -> IArchFunc* { return nullptr; };
    EXPECT_FALSE(createGlobalObjects(f));
    // ArchFunc is the last service created, yet nothing was initialised: the check for a missing
    // service comes before the first Init. The seven that do exist are still deleted.
    EXPECT_TRUE(log.with("init ").isEmpty());
    EXPECT_EQ(log.with("delete ").size(), 7);
}

TEST_F(GlobalObjectsTest, SingleCoreMachineGivesTheStoreTwoThreadsAndThePoolOneWorker)
{
    GlobalObjectsFactories f = loggedFactories(true, 1);
    GlobalObjects globals(f);
    ASSERT_TRUE(globals.IsInitialized());
    // With one core the store still gets two threads and the pool keeps one worker, where one less
    // than the core count would leave none. With eight cores the numbers are 8 and 7.
    EXPECT_EQ(globals.surfaceThreadCount(), 2);
    EXPECT_EQ(dynamic_cast<TaskProcessor*>(globals.GetTaskProcessor())->workerCount(), 1);

    GlobalObjects eight(loggedFactories(true, 8));
    EXPECT_EQ(eight.surfaceThreadCount(), 8);
    EXPECT_EQ(dynamic_cast<TaskProcessor*>(eight.GetTaskProcessor())->workerCount(), 7);
}

// Destroying the registry while a stage runs cancels it through the store's counter first, then
// waits for the pool: the running task sees itself cancelled and ends.
TEST_F(GlobalObjectsTest, DestructionCancelsTheRunningStageAndWaits)
{
    auto globals = createGlobalObjects(loggedFactories());
    ASSERT_TRUE(globals);
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    std::atomic<bool> sawCancel{false}, started{false};
    // Replaces the real algorithm with a loop that ends only on cancellation. If destruction
    // waited for the pool without cancelling first, this test would hang instead of failing.
    store->setAlgorithmRunner([&](int, const auto&, auto, const auto&, auto, double*, int, IAlgorithmCallback*,
                                  qelta::types::iProgress*, qelta::types::iCancel* cancel) {
        started = true;
        while (!cancel->isCancelled())
            QThread::msleep(1);
        sawCancel = true;
        return false;
    });
    ASSERT_TRUE(store->addScan(7, 0));
    const auto identity = qelta::types::identity4d();
    ASSERT_TRUE(store->insertSurface(7, 8, 0, testsupport::makeGrid(2, 2, testsupport::GridTexture::none),
                                     identity.data(), false));
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    StageRun run;
    run.stage = SdkStatisticalFiltering;
    run.inputs = {7};
    processor->AddStageRun(run);
    ASSERT_NE(processor->RunAlgorithms(), 0u);
    // Waits until the runner is really executing, for at least 100 seconds before giving up.
    // Destroying the registry earlier could cancel the run before it starts, and sawCancel would
    // stay false.
    for (int i = 0; i < 100000 && !started; ++i)
        QThread::msleep(1);
    ASSERT_TRUE(started);
    globals.reset();
    // Read with no further wait, so it holds only if the destructor returned after the task had
    // ended.
    EXPECT_TRUE(sawCancel);
}

} // namespace
