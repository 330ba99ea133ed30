#include "core/algorithms/eda/eda_search_window.hpp"

#include <cmath>
#include <utility>

#include "common/parallel.hpp"

namespace pellar::core::algorithms::eda {
namespace {

thread_local EdaSearchWindow* active_window = nullptr;

// How many times the table's rows the searches queued ahead may hold at once: each of them
// sweeps its node's columns with buffers as long as its rows, so the bound also bounds the
// memory the running searches take.
constexpr std::int64_t kAheadRowsPerTableRow = 1;

SweptSplit search(const PlannedSearch& plan) {
  return swept_best_split(*plan.shared, plan.columns, plan.kinds, plan.names,
                          {*plan.rows, plan.min_samples, plan.rows->count(), plan.table_rows});
}

}  // namespace

EdaSearchWindow::EdaSearchWindow(std::size_t workers) : work_(workers), before_(active_window) { active_window = this; }

EdaSearchWindow::~EdaSearchWindow() {
  active_window = before_;
  closing_.store(true);
  work_.drain();
}

EdaSearchWindow* EdaSearchWindow::active() { return active_window; }

void EdaSearchWindow::run_ahead(const std::shared_ptr<PendingSearch>& pending, EdaSearchWindow* window) {
  const common::ThreadShare two_threads(2);
  run(pending, window);
}

PendingSearch::~PendingSearch() {
  if (ahead_) ahead_->fetch_sub(held_rows_);
}

std::shared_ptr<PendingSearch> EdaSearchWindow::start(PlannedSearch plan) {
  auto pending = std::make_shared<PendingSearch>();
  pending->plan_ = std::move(plan);
  work_.submit([this, pending] { run_ahead(pending, this); });
  return pending;
}

void EdaSearchWindow::run(std::shared_ptr<PendingSearch> pending, EdaSearchWindow* window) {
  std::shared_ptr<PendingSearch> current = std::move(pending);
  while (current) {
    {
      const std::lock_guard<std::mutex> held(current->lock_);
      if (current->claimed_) return;
      current->claimed_ = true;
    }
    std::vector<std::shared_ptr<PendingSearch>> children;
    try {
      current->result_ = search(current->plan_);
      if (window != nullptr) children = window->children_of(*current);
    } catch (...) {
      current->error_ = std::current_exception();
      children.clear();
    }
    current->children_ = children;
    {
      const std::lock_guard<std::mutex> held(current->lock_);
      current->done_ = true;
    }
    current->finished_.notify_all();
    // The second child waits on the window; the first goes on here.
    current = nullptr;
    for (std::size_t k = children.size(); k-- > 0;) {
      if (!children[k]) continue;
      if (current) window->work_.submit([window, job = std::move(current)] { run_ahead(job, window); });
      current = children[k];
    }
  }
}

std::vector<std::shared_ptr<PendingSearch>> EdaSearchWindow::children_of(const PendingSearch& pending) {
  const PlannedSearch& plan = pending.plan_;
  const SweptSplit& best = pending.result_;
  if (closing_.load() || !best.column) return {};
  if (plan.max_depth > 0 && plan.depth >= plan.max_depth) return {};
  if (std::isinf(best.score) && best.score < 0) return {};
  // The children's rows would be lists of their own, as many rows as this node's.
  const std::int64_t rows = plan.rows->count();
  if (ahead_->load() + rows > kAheadRowsPerTableRow * plan.table_rows) return {};
  const std::size_t j = *best.column;
  const TreeColumn& column = *plan.columns[j];
  std::pair<RowMask, RowMask> sides;
  if (plan.kinds[j] == EdaColumnKind::kCategorical && best.value_row) {
    sides = category_sides(column, *plan.rows, column.key(*best.value_row));
  } else if (plan.kinds[j] == EdaColumnKind::kContinuous && column.numeric) {
    const double value = best.value_row ? column.values[static_cast<std::size_t>(*best.value_row)] : best.value;
    sides = threshold_sides(column, *plan.rows, value);
  } else {
    return {};
  }
  if (sides.first.count() == 0 || sides.second.count() == 0) return {};
  std::vector<std::shared_ptr<PendingSearch>> out(2);
  RowMask* made[2] = {&sides.first, &sides.second};
  for (std::size_t k = 0; k < 2; ++k) {
    if (made[k]->count() < plan.min_samples) continue;
    PlannedSearch child = plan;
    child.rows = std::make_shared<const RowMask>(std::move(*made[k]));
    child.depth = plan.depth + 1;
    out[k] = std::make_shared<PendingSearch>();
    out[k]->held_rows_ = child.rows->count();
    out[k]->plan_ = std::move(child);
    out[k]->ahead_ = ahead_;
    ahead_->fetch_add(out[k]->held_rows_);
  }
  return out;
}

SweptSplit EdaSearchWindow::take(const std::shared_ptr<PendingSearch>& pending) {
  // Run here when no thread has taken it (its children are then not searched ahead), else
  // waited for.
  run(pending, nullptr);
  std::unique_lock<std::mutex> held(pending->lock_);
  pending->finished_.wait(held, [&] { return pending->done_; });
  if (pending->error_) std::rethrow_exception(pending->error_);
  return pending->result_;
}

}  // namespace pellar::core::algorithms::eda
