// An ordered list of shared parts for classes made of several sources: parts keep the order in
// which they were added, the first added first. Adding a null part throws std::invalid_argument.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace scanner {

template <class Part>
class CompositeContainer {
public:
    void add(std::shared_ptr<Part> part)
    {
        if (!part)
            throw std::invalid_argument("a composite part must not be null");
        parts_.push_back(std::move(part));
    }
    // Removes every occurrence of the part; the others keep their order.
    void remove(const std::shared_ptr<Part>& part) { parts_.erase(std::remove(parts_.begin(), parts_.end(), part), parts_.end()); }
    const std::vector<std::shared_ptr<Part>>& parts() const { return parts_; }

protected:
    std::vector<std::shared_ptr<Part>> parts_;
};

} // namespace scanner
