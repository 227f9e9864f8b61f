#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The cell reuse that tables and collections share: factories by reuse identifier, and the
// cells a reload released, handed out again reset before anything new is made.
template <class Cell>
class CellReusePool {
public:
    using Factory = std::function<std::shared_ptr<Cell>(const std::string& reuseIdentifier)>;

    void registerCell(const std::string& reuseIdentifier, Factory factory) {
        factories_[reuseIdentifier] = std::move(factory);
    }

    // A released cell (unselected, unhighlighted, then its own prepareForReuse), else a new
    // one from the registered factory; none when the identifier is not registered.
    std::shared_ptr<Cell> dequeue(const std::string& reuseIdentifier) {
        auto& pool = released_[reuseIdentifier];
        if (!pool.empty()) {
            auto cell = pool.back();
            pool.pop_back();
            cell->setSelected(false);
            if constexpr (requires { cell->setHighlighted(false); }) cell->setHighlighted(false);
            cell->prepareForReuse();
            return cell;
        }
        auto it = factories_.find(reuseIdentifier);
        if (it == factories_.end() || !it->second) return nullptr;
        return it->second(reuseIdentifier);
    }

    // Takes every shown cell off its view and keeps it for reuse; the grid ends empty.
    void releaseAll(std::vector<std::vector<std::shared_ptr<Cell>>>& shown) {
        for (auto& section : shown)
            for (auto& cell : section) {
                if (!cell) continue;
                cell->removeFromSuperview();
                released_[cell->reuseIdentifier()].push_back(cell);
            }
        shown.clear();
    }

private:
    std::map<std::string, Factory> factories_;
    std::map<std::string, std::vector<std::shared_ptr<Cell>>> released_;
};

}  // namespace platform
