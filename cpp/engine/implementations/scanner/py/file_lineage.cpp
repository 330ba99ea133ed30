/*
 * Links a table read from a file to the table the script wrote to that file earlier. `called`
 * notes a write in `writing_` while the writer's frame runs, `written` moves it to `written_`
 * under its file once the writer has completed, and a later reader call puts a reference to it in
 * `reads_` under the user's frame and line. `link_read` then uses up that entry and makes the
 * written state a parent of the state returned into the line. The events must be reported in this
 * order, since each stage finds only what the one before it left.
 */
#include "engine/implementations/scanner/py/file_lineage.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/implementations/scanner/py/result_sink.hpp"

namespace pellar::engine::implementations::scanner::py {

void FileLineage::called(PyFrameObject* frame, FileCall call, ScannerKernel& kernel, const CodeScannerResult& store,
                         const StackOf& stack_of) {
  // Comes before the early returns below: if this writer ends up not being noted, its return must
  // not complete an older write left under the same frame address.
  if (call == FileCall::kWrite) entered(frame);
  // A read before any write links nothing: its path is not worked out.
  if (call == FileCall::kRead && !any_written()) return;
  // The user's line that calls the writer or reader, above the library's wrappers of it.
  nb::object caller = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
  while (caller.is_valid() && !kernel.code_info(reinterpret_cast<PyFrameObject*>(caller.ptr())).user) {
    caller = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(reinterpret_cast<PyFrameObject*>(caller.ptr()))));
  }
  if (!caller.is_valid()) return;
  auto* user = reinterpret_cast<PyFrameObject*>(caller.ptr());
  nb::dict locals = ScannerKernel::locals_of(frame, true);
  std::optional<std::string> file = file_of(frame, locals, call);
  if (!file) return;
  if (call == FileCall::kRead) {
    reading(user, PyFrame_GetLineNumber(user), *file);
    return;
  }
  nb::str self("self");
  if (!locals.contains(self)) return;
  nb::object table = locals[self];
  const auto id = reinterpret_cast<std::uintptr_t>(table.ptr());
  // Asked by address first, so that a table without recorded state costs no building of the user's
  // stack.
  if (!store.has_object(id)) return;
  const StateKind data = StateKind::kData;
  nb::object state = store.best_state(id, stack_of(user), &data);
  if (!state.is_none()) writing(frame, std::move(*file), std::move(state));
}

void FileLineage::link_read(nb::handle state, PyFrameObject* caller, long line, nb::handle mapping) {
  // An invalid or None state leaves the pending read in place; past this test a match is used up
  // even when no link follows. A state identical to the written one gets no link, as it would be
  // its own parent.
  if (!state.is_valid() || state.is_none() || !reads_pending()) return;
  nb::object written = read_into(caller, line);
  if (!written.is_none() && !written.is(state)) link_parent(state, written, mapping);
}

std::optional<std::string> FileLineage::file_of(PyFrameObject* frame, const nb::dict& locals, FileCall call) {
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  auto* raw = reinterpret_cast<PyCodeObject*>(code.ptr());
  const int position = file_path_parameter(call);
  // Positions count from 0, and a code's variable names begin with its positional parameters.
  // Position 1 thus needs an argument count of at least 2; with 1, `names[1]` could be some other
  // variable.
  if (raw->co_argcount <= position) return std::nullopt;
  nb::object names = nb::steal(PyCode_GetVarnames(raw));
  if (!names.is_valid()) throw nb::python_error();
  nb::object name = names[position];
  if (!locals.contains(name)) return std::nullopt;
  nb::object value = locals[name];
  // A text, or a path object that names itself as one; a buffer or an open file is no path.
  if (!PyUnicode_Check(value.ptr())) {
    if (!nb::hasattr(value, "__fspath__")) return std::nullopt;
    value = nb::steal(PyOS_FSPath(value.ptr()));
    if (!value.is_valid()) throw nb::python_error();
    // `__fspath__` may also give bytes, which are not followed.
    if (!PyUnicode_Check(value.ptr())) return std::nullopt;
  }
  std::error_code error;
  // Read at each call, because the script may change its working folder between a write and a
  // read.
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return file_key(nb::cast<std::string>(value), cwd.string());
}

void FileLineage::entered(PyFrameObject* frame) {
  auto stale = std::find_if(writing_.begin(), writing_.end(), [&](const Writing& w) { return w.frame == frame; });
  if (stale == writing_.end()) return;
  Writing dropped = std::move(*stale);  // released after the erase, not inside it
  writing_.erase(stale);
}

void FileLineage::writing(PyFrameObject* frame, std::string file, nb::object table) {
  writing_.push_back({frame, std::move(file), std::move(table)});
}

void FileLineage::written(PyFrameObject* frame, bool completed) {
  auto found = std::find_if(writing_.rbegin(), writing_.rend(), [&](const Writing& w) { return w.frame == frame; });
  if (found == writing_.rend()) return;
  Writing done = std::move(*found);  // released after the erase, not inside it
  // The base of a reverse iterator lies one past its element. With three entries and the match at
  // index 1, `found.base()` is index 2 and `std::next(found).base()` is index 1, the one to erase.
  writing_.erase(std::next(found).base());
  if (!completed) return;
  nb::object earlier;
  // `try_emplace` copies the table and leaves an existing entry alone, so `done.table` is still
  // there to replace it. The replaced state moves to `earlier` and is released only after the map
  // holds the new one.
  auto [at, added] = written_.try_emplace(done.file, done.table);
  if (!added) {
    earlier = std::move(at->second);
    at->second = std::move(done.table);
  }
}

void FileLineage::reading(PyFrameObject* caller, long line, const std::string& file) {
  auto source = written_.find(file);
  if (source == written_.end()) return;
  // A new reference, not a move: the same file may be read again.
  nb::object table = source->second;
  // One read at a time per frame: the latest reader called from it.
  auto noted = std::find_if(reads_.begin(), reads_.end(), [&](const Reading& r) { return r.caller == caller; });
  if (noted != reads_.end()) {
    nb::object earlier = std::exchange(noted->table, std::move(table));
    noted->line = line;
    return;
  }
  reads_.push_back({caller, line, std::move(table)});
}

nb::object FileLineage::read_into(PyFrameObject* caller, long line) {
  auto noted = std::find_if(reads_.begin(), reads_.end(),
                            [&](const Reading& r) { return r.caller == caller && r.line == line; });
  if (noted == reads_.end()) return nb::none();
  nb::object table = std::move(noted->table);
  reads_.erase(noted);
  return table;
}

void FileLineage::left(PyFrameObject* frame) {
  // `reading` keeps one entry per frame, so the first match is the only one. Frames are held as
  // bare addresses, and a later frame at this address must not inherit the read.
  auto noted = std::find_if(reads_.begin(), reads_.end(), [&](const Reading& r) { return r.caller == frame; });
  if (noted == reads_.end()) return;
  Reading dropped = std::move(*noted);
  reads_.erase(noted);
}

int FileLineage::traverse(visitproc visit, void* arg) const {
  // A member added to hold Python objects must be visited here and emptied in `clear`, or the
  // garbage collector cannot break cycles through it.
  for (const Writing& w : writing_) Py_VISIT(w.table.ptr());
  for (const auto& [file, table] : written_) Py_VISIT(table.ptr());
  for (const Reading& r : reads_) Py_VISIT(r.table.ptr());
  return 0;
}

void FileLineage::clear() {
  auto writing = std::exchange(writing_, {});
  auto written = std::exchange(written_, {});
  auto reads = std::exchange(reads_, {});
}

}  // namespace pellar::engine::implementations::scanner::py
