/*
 * Wraps numpy, pickle, pandas and the Python file functions in helpers that keep no state between
 * calls. The two correlation functions share one guarded computation and differ only in the sign
 * they keep. save_obj and load_obj build the file name through the same function, so a name saved
 * under a folder loads back with the same arguments. Python errors pass through to the caller
 * after the open file is closed.
 */
#include "core/utils/py/library_utils.hpp"

#include "common/py/import_cache.hpp"
#include "common/py/package_folder.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pellar::core::utils::py {

using namespace nb::literals;

namespace {

double correlation(nb::handle x, nb::handle y) {
  nb::module_ numpy = common::py::cached_module("numpy");
  // A constant input has zero deviation, so its coefficient would divide by zero; it is answered
  // before numpy is asked.
  if (nb::len(numpy.attr("unique")(x)) < 2 || nb::len(numpy.attr("unique")(y)) < 2) return 0.0;
  nb::object matrix = numpy.attr("corrcoef")(x, y);
  // corrcoef gives a 2 by 2 matrix with ones expected on the diagonal; the cell at (0, 1) holds
  // the coefficient of x against y.
  const double value = nb::cast<double>(matrix[nb::make_tuple(0, 1)]);
  return std::isnan(value) ? 0.0 : value;
}

nb::object os_path() { return common::py::cached_module("os").attr("path"); }

nb::object pickle_path(nb::handle name, nb::handle path) {
  return os_path().attr("join")(path, common::py::to_str(name) + nb::str(".pkl"));
}

}  // namespace

double abscorrcoef(nb::handle x, nb::handle y) { return std::fabs(correlation(x, y)); }

double safecorrcoef(nb::handle x, nb::handle y) { return correlation(x, y); }

nb::list flag_biased_groups(nb::handle metric_group, nb::handle cutoff) {
  nb::object isnan = common::py::cached_module("math").attr("isnan");
  struct Group {
    nb::object label;
    nb::object value;
  };
  std::vector<Group> groups;
  for (nb::handle label : metric_group) {
    nb::object value = metric_group[label];
    // NaN compares false with everything, which would break the ordering the sort relies on, so
    // such groups go first. They also do not count towards the share.
    if (!nb::cast<bool>(isnan(value))) groups.push_back({nb::borrow(label), value});
  }
  // Python's int truncates: 5 groups with a cutoff of 0.5 give 2.5 and so 2 groups. A negative
  // cutoff becomes 0 below, and one above 1 is held to the number of groups in the loop.
  nb::object share = nb::int_(nb::float_(nb::int_(groups.size())) * cutoff);
  const auto take = static_cast<std::size_t>(std::max<long long>(0, nb::cast<long long>(share)));
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return b.value < a.value; });
  nb::list flagged;
  nb::object zero = nb::int_(0);
  for (std::size_t i = 0; i < std::min(take, groups.size()); ++i) {
    if (groups[i].value > zero) flagged.append(groups[i].label);
  }
  return flagged;
}

void save_obj(nb::handle obj, nb::handle name, nb::handle path) {
  nb::object target = pickle_path(name, path);
  // Pickling comes before any file is made, so an object that cannot be pickled leaves nothing on
  // disk.
  nb::object data = common::py::cached_module("pickle").attr("dumps")(obj, "protocol"_a = 4);
  nb::module_ tempfile = common::py::cached_module("tempfile");
  nb::module_ os = common::py::cached_module("os");
  nb::object folder = os_path().attr("dirname")(os_path().attr("abspath")(target));
  // The temporary file sits in the target's own folder because a rename can replace a file in one
  // step only within one file system.
  nb::object handle_and_name = tempfile.attr("mkstemp")("dir"_a = folder, "prefix"_a = ".", "suffix"_a = ".pkl.tmp");
  nb::object descriptor = handle_and_name[0];
  nb::object temporary = handle_and_name[1];
  try {
    nb::object file = common::py::cached_module("builtins").attr("open")(descriptor, "wb");
    try {
      file.attr("write")(data);
    } catch (...) {
      file.attr("close")();
      throw;
    }
    // Closing flushes the buffered data, so it must come before the rename puts the file in place.
    file.attr("close")();
    os.attr("replace")(temporary, target);
  } catch (...) {
    // If the write, close or rename failed, the temporary file may still be there and is removed
    // before the error goes on.
    if (nb::cast<bool>(os_path().attr("exists")(temporary))) os.attr("unlink")(temporary);
    throw;
  }
}

nb::object load_obj(nb::handle name, nb::handle path) {
  nb::object file = common::py::cached_module("builtins").attr("open")(pickle_path(name, path), "rb");
  nb::object result;
  try {
    result = common::py::cached_module("pickle").attr("load")(file);
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return result;
}

nb::object get_sample_data_path(nb::handle folder_name) {
  nb::object package_dir = common::py::cached_module("pathlib").attr("Path")(common::py::package_folder().string());
  return package_dir / nb::str("core") / folder_name;
}

nb::object load_sample(nb::handle filename) {
  nb::object folder = get_sample_data_path(nb::str("sample_data"));
  nb::object name = common::py::to_str(filename);
  auto exists = [&](const char* extension) {
    return nb::cast<bool>((folder / (name + nb::str(".") + nb::str(extension))).attr("exists")());
  };
  // The extension is added to the name given. With both files present, "a" opens a.pkl; "a.csv"
  // normally matches neither a.csv.pkl nor a.csv.csv and is opened as it stands.
  if (exists("pkl")) {
    name = name + nb::str(".pkl");
  } else if (exists("csv")) {
    name = name + nb::str(".csv");
  }
  nb::object file = common::py::cached_module("builtins").attr("open")(folder / name, "rb");
  nb::object result = file;
  try {
    if (nb::cast<bool>(name.attr("endswith")(".pkl"))) {
      result = common::py::cached_module("pickle").attr("load")(file);
    } else if (nb::cast<bool>(name.attr("endswith")(".csv"))) {
      result = common::py::cached_module("pandas").attr("read_csv")(file);
    }
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return result;
}

}  // namespace pellar::core::utils::py
