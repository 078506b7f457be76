// Test access to the surface store's bookkeeping for the creation and stage tests: copies taken
// under the store's lock, plus the one edit no public operation makes (a scan listing a surface
// the surface map lacks).
#pragma once

#include <map>
#include <mutex>

#include "storage/SdkSurfaceStorage.h"
#include "types/scan.h"

class SdkSurfaceStagesInspector {
public:
    struct ScanView {
        std::vector<std::uint64_t> keys;
        std::vector<int> indices;
        std::vector<std::uint64_t> linked;
        std::shared_ptr<qelta::types::scan> scan;
    };
    static bool scan(const SdkSurfaceStorage& s, std::uint64_t key, ScanView& out)
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        auto it = s.scans_.find(key);
        if (it == s.scans_.end())
            return false;
        out = {it->second->surfaceKeys, it->second->frameIndices, it->second->linkedScans, it->second->scan};
        return true;
    }
    static bool hasSurface(const SdkSurfaceStorage& s, std::uint64_t key)
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        return s.surfaces_.count(key) != 0;
    }
    static bool computesHoles(const SdkSurfaceStorage& s, std::uint64_t key)
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        return s.surfaces_.at(key)->computeHoles;
    }
    static std::uint64_t owner(const SdkSurfaceStorage& s, std::uint64_t key)
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        return s.surfaces_.at(key)->ownerScan;
    }
    static void dropSurfaceEntry(SdkSurfaceStorage& s, std::uint64_t key)
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        s.surfaces_.erase(key);
    }
    static void setLinked(SdkSurfaceStorage& s, std::uint64_t scanKey, std::vector<std::uint64_t> linked)
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        s.scans_.at(scanKey)->linkedScans = std::move(linked);
    }
};
