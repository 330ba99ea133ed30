/*
 * Exposes association-rule mining to Python through nanobind: record types, search strategies, the
 * engines, statistics helpers and an interpreter of mined rules. The last function is the entry
 * point; it takes the anomaly_detection module, finds or makes the submodules under it and hands
 * them to the bind functions. Order matters, because nanobind needs a base class bound before its
 * subclasses, and the algorithm mapping is built from the wrapper module after the strategy
 * classes were added to it. The lambdas mostly arrange arguments: they construct objects in place,
 * fix the strategy kind and pack keyword arguments into a struct, while the work itself is done by
 * the functions they call.
 */
#include <utility>

#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "engine/anomaly_detection/core/py/multi_fraction_rule_engine.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "engine/anomaly_detection/core/py/rule_algorithms.hpp"
#include "engine/anomaly_detection/core/py/rule_engine.hpp"
#include "engine/anomaly_detection/core/py/rule_search.hpp"
#include "engine/anomaly_detection/interpreters/py/rule_interpreter.hpp"
#include "engine/anomaly_detection/core/py/rule_statistics_edge.hpp"
#include "engine/anomaly_detection/core/py/rule_texts.hpp"
#include "engine/anomaly_detection/core/py/rules_helpers.hpp"

namespace pellar::bindings::engine_anomaly_detection_rules_bind {
namespace {

namespace ad = engine::anomaly_detection::core;
namespace adp = engine::anomaly_detection::core::py;
namespace interp = engine::anomaly_detection::interpreters::py;
using common::py::gc_slots;

// Module path handed to set_public_module for each class bound here except RuleInterpreter, which
// lives in another module and passes its own constant.
constexpr const char* kWrapper = adp::kWrapperClassesModule;

// Binds the four data holders the miner passes around. Their fields are writable from Python, so
// C++ code that reads them later sees whatever a caller last assigned.
void bind_records(nb::module_& m) {
  // The gc_slots argument has to name the same C++ type as the class itself, since the slot
  // functions work on instances of that type.
  nb::class_<adp::Feature> feature(m, "Feature", nb::type_slots(gc_slots<adp::Feature>),
                                   "One condition of a mined rule: a column and its admitted values.");
  // Two constructor overloads: Feature() makes a default-constructed object, and the second one
  // requires both name and dtype. Feature("age") matches neither and raises TypeError. In the
  // second overload min_val, max_val and categories may be None, while name and dtype may not.
  feature.def(nb::init<>())
      .def(
          "__init__",
          [](adp::Feature* self, nb::object name, std::string dtype, nb::object min_val, nb::object max_val,
             nb::object categories) {
            // nanobind has already allocated the instance, so the object is constructed in that
            // storage instead of being returned. The values are positional and must stay in the
            // order Feature expects; min_val, max_val and categories are all nb::object, so
            // swapping them would still compile.
            new (self) adp::Feature{std::move(name), std::move(dtype), std::move(min_val), std::move(max_val),
                                    std::move(categories)};
          },
          "name"_a, "dtype"_a, "min_val"_a.none() = nb::none(), "max_val"_a.none() = nb::none(),
          "categories"_a.none() = nb::none())
      .def_rw("name", &adp::Feature::name)
      .def_rw("dtype", &adp::Feature::dtype)
      .def_rw("min_val", &adp::Feature::min_val, nb::arg("value").none())
      .def_rw("max_val", &adp::Feature::max_val, nb::arg("value").none())
      .def_rw("categories", &adp::Feature::categories, nb::arg("value").none())
      .def("__eq__", &adp::Feature::equals_object, "other"_a)
      .def("__repr__", &adp::Feature::text)
      .def("__str__", &adp::Feature::text);
  // Feature defines its own equality and its fields can change after construction, so hashing is
  // switched off. Using one as a dict key or a set member raises TypeError.
  feature.attr("__hash__") = nb::none();
  set_public_module(feature, kWrapper);

  // Rule pairs two Python lists with its metrics. Adding a metric takes a C++ member and a def_rw
  // entry below; the constructor signature need not change.
  nb::class_<adp::Rule> rule(m, "Rule", nb::type_slots(gc_slots<adp::Rule>),
                             "A mined association rule: antecedent, consequent and metrics.");
  // The constructor takes just the two sides, a fitness and optional transactions. Support,
  // confidence and the other metrics are not arguments: they hold what make_rule leaves in them
  // until someone assigns the properties.
  rule.def(
          "__init__",
          [](adp::Rule* self, nb::list antecedent, nb::list consequent, double fitness, nb::handle transactions) {
            // make_rule receives the transactions as a borrowed handle that may be None, and its
            // result initialises the Rule in the storage nanobind allocated.
            new (self) adp::Rule(adp::make_rule(std::move(antecedent), std::move(consequent), fitness, transactions));
          },
          "antecedent"_a = nb::list(), "consequent"_a = nb::list(), "fitness"_a = 0.0,
          "transactions"_a.none() = nb::none())
      .def_rw("antecedent", &adp::Rule::antecedent)
      .def_rw("consequent", &adp::Rule::consequent)
      .def_rw("fitness", &adp::Rule::fitness)
      .def_rw("support", &adp::Rule::support)
      .def_rw("confidence", &adp::Rule::confidence)
      .def_rw("coverage", &adp::Rule::coverage)
      .def_rw("rhs_support", &adp::Rule::rhs_support)
      .def_rw("amplitude", &adp::Rule::amplitude)
      .def_rw("comprehensibility", &adp::Rule::comprehensibility)
      .def_rw("inclusion", &adp::Rule::inclusion)
      .def_rw("interestingness", &adp::Rule::interestingness)
      .def("__eq__", &adp::Rule::equals_object, "other"_a);
  // Unhashable for the same reason as Feature: custom equality over writable fields. Code that
  // removes duplicate rules has to compare them rather than put them in a set.
  rule.attr("__hash__") = nb::none();
  set_public_module(rule, kWrapper);

  nb::class_<adp::Dataset> dataset(m, "Dataset", nb::type_slots(gc_slots<adp::Dataset>),
                                   "The mined columns of a frame: features, transactions and dimension.");
  // The argument has neither a default nor .none(), so both Dataset() and Dataset(None) raise
  // TypeError before the C++ constructor runs. The three properties can be replaced afterwards
  // without going through that constructor again.
  dataset.def(nb::init<nb::handle>(), "path_or_df"_a)
      .def_rw("transactions", &adp::Dataset::transactions)
      .def_rw("features", &adp::Dataset::features)
      .def_rw("dimension", &adp::Dataset::dimension);
  set_public_module(dataset, kWrapper);

  // This object carries both the input of a run and its output: the frame data and metrics go in
  // through the constructor, and found rules collect in its rules list.
  nb::class_<adp::NiaARM> problem(m, "NiaARM", nb::type_slots(gc_slots<adp::NiaARM>),
                                  "The rule-mining problem; its rules fill while a strategy runs on it.");
  problem
      .def(
          "__init__",
          [](adp::NiaARM* self, std::int64_t dimension, nb::object features, nb::object transactions,
             nb::object metrics, bool logging) {
            // The trailing nb::list() is the rules member. It is created on each call, so two
            // problems never start out sharing a list, and callers cannot pass one in; they can
            // still replace it through the property. The brace values are positional and must
            // follow the order of the members.
            new (self) adp::NiaARM{dimension, std::move(features), std::move(transactions), std::move(metrics),
                                   logging,   nb::list()};
          },
          "dimension"_a, "features"_a, "transactions"_a, "metrics"_a, "logging"_a = false)
      .def_rw("dimension", &adp::NiaARM::dimension)
      .def_rw("features", &adp::NiaARM::features)
      .def_rw("transactions", &adp::NiaARM::transactions)
      .def_rw("metrics", &adp::NiaARM::metrics)
      .def_rw("logging", &adp::NiaARM::logging)
      .def_rw("rules", &adp::NiaARM::rules);
  set_public_module(problem, kWrapper);
}

// A strategy without a population of offspring: (1+1) and (mu+1) take no `lam`.
template <typename T, typename... Base>
nb::class_<T, Base...> single_offspring_strategy(nb::module_& m, const char* name, const char* doc,
                                                 ad::EvolutionKind kind, double mu) {
  // Base is a parameter pack so that it can be empty. The first strategy has no bound base, while
  // the (mu+1) class names the (1+1) class as its base.
  nb::class_<T, Base...> cls(m, name, doc);
  // The unnamed nb::kwargs accepts extra keywords and drops them, which lets one parameter set be
  // passed to different strategies. For example, EvolutionStrategy1p1(lam=45) is accepted: lam is
  // not a named argument here, so it lands in kwargs and the C++ constructor still gets 1.
  cls.def(
      "__init__",
      [kind](T* self, double mu_, double k, double c_a, double c_r, double epsilon, nb::object seed, nb::kwargs) {
        // The literal 1 fills the position where offspring_strategy passes lam. kind is captured
        // by value, because the lambda outlives the call that binds the class.
        new (self) T(kind, 1, mu_, k, c_a, c_r, epsilon, seed);
      },
      "mu"_a = mu, "k"_a = 10, "c_a"_a = 1.1, "c_r"_a = 0.5, "epsilon"_a = 1e-20, "seed"_a.none() = nb::none(),
      "kwargs"_a);
  set_public_module(cls, kWrapper);
  // Returned so that the caller can add properties to the class; bind_strategies does this for the
  // first strategy and ignores the second result.
  return cls;
}

// The (mu+lambda) and (mu,lambda) strategies: `lam` offspring a generation.
template <typename T, typename Base>
void offspring_strategy(nb::module_& m, const char* name, const char* doc, ad::EvolutionKind kind) {
  // Here Base is a single required type, because both classes bound through this template extend
  // an earlier strategy.
  nb::class_<T, Base> cls(m, name, doc);
  // lam comes first, so a positional call differs from the single-offspring classes:
  // EvolutionStrategyMpL(10) sets lam to 10 and leaves mu at 40, while EvolutionStrategyMp1(10)
  // sets mu. Extra keywords are dropped here as well.
  cls.def(
      "__init__",
      [kind](T* self, double lam, double mu, double k, double c_a, double c_r, double epsilon, nb::object seed,
             nb::kwargs) { new (self) T(kind, lam, mu, k, c_a, c_r, epsilon, seed); },
      "lam"_a = 45, "mu"_a = 40, "k"_a = 10, "c_a"_a = 1.1, "c_r"_a = 0.5, "epsilon"_a = 1e-20,
      "seed"_a.none() = nb::none(), "kwargs"_a);
  set_public_module(cls, kWrapper);
}

// Binds the strategies as one inheritance chain: 1p1, then Mp1, then MpL, then ML. The calls must
// keep this order, since nanobind looks up the base type while it creates the subclass. In Python,
// an EvolutionStrategyML instance therefore also passes isinstance checks against the other three.
void bind_strategies(nb::module_& m) {
  using ad::EvolutionKind;
  // The trailing 1 is the default for mu, so EvolutionStrategy1p1() constructs with lam 1, mu 1
  // and k 10. The next call passes 40 and otherwise shares the same defaults.
  auto one = single_offspring_strategy<adp::EvolutionStrategy1p1>(
      m, "EvolutionStrategy1p1", "The (1+1) evolution strategy.", EvolutionKind::kOnePlusOne, 1);
  single_offspring_strategy<adp::EvolutionStrategyMp1, adp::EvolutionStrategy1p1>(
      m, "EvolutionStrategyMp1", "The (mu+1) evolution strategy.", EvolutionKind::kMuPlusOne, 40);
  offspring_strategy<adp::EvolutionStrategyMpL, adp::EvolutionStrategyMp1>(
      m, "EvolutionStrategyMpL", "The (mu+lambda) evolution strategy.", EvolutionKind::kMuPlusLambda);
  offspring_strategy<adp::EvolutionStrategyML, adp::EvolutionStrategyMpL>(
      m, "EvolutionStrategyML", "The (mu,lambda) evolution strategy.", EvolutionKind::kMuCommaLambda);
  // Defined once on the root of the chain and inherited by the other three. Adding them after the
  // subclasses exist is fine, because Python resolves attributes through the base classes at
  // access time. They have no setters, so a strategy's parameters cannot be reassigned from Python
  // once it is built.
  one.def_prop_ro("mu", [](const adp::EvolutionStrategy1p1& s) { return s.settings.mu; })
      .def_prop_ro("k", [](const adp::EvolutionStrategy1p1& s) { return s.settings.k; })
      .def_prop_ro("c_a", [](const adp::EvolutionStrategy1p1& s) { return s.settings.c_a; })
      .def_prop_ro("c_r", [](const adp::EvolutionStrategy1p1& s) { return s.settings.c_r; })
      .def_prop_ro("epsilon", [](const adp::EvolutionStrategy1p1& s) { return s.settings.epsilon; })
      .def_prop_ro("lam", [](const adp::EvolutionStrategy1p1& s) { return s.settings.lam; })
      .def_ro("seed", &adp::EvolutionStrategy1p1::seed);
}

// Binds one class per index. Each index gives a distinct C++ type, which nanobind needs because it
// ties a C++ type to a single Python class; the Python name is looked up from the same index.
template <std::size_t I>
void bind_platform_algorithm(nb::module_& m) {
  nb::class_<adp::PlatformAlgorithm<I>, adp::PlatformAlgorithmBase> cls(
      m, adp::platform_algorithm_name(I), nb::type_slots(gc_slots<adp::PlatformAlgorithm<I>>),
      "A strategy of the optional NiaPy package, run on the native rule problem.");
  // Takes keyword arguments only and forwards them whole to the C++ constructor, so no parameter
  // names or defaults are fixed at this level.
  cls.def(nb::init<nb::kwargs>(), "kwargs"_a);
  set_public_module(cls, kWrapper);
}

// The index sequence is there only to deduce I...; its value is not used. The fold at the end
// binds the classes from left to right, starting with index 0, after their shared base is in
// place.
template <std::size_t... I>
void bind_platform_algorithms(nb::module_& m, std::index_sequence<I...>) {
  // Must be registered before the fold below, since each indexed class names it as its base. It
  // has no constructor bound, so Python code can use it for isinstance checks but cannot create
  // one directly.
  nb::class_<adp::PlatformAlgorithmBase> base(m, "NiaPyAlgorithm", nb::type_slots(gc_slots<adp::PlatformAlgorithmBase>),
                                              "The strategies of the optional NiaPy package.");
  base.def_ro("algorithm", &adp::PlatformAlgorithmBase::algorithm);
  set_public_module(base, kWrapper);
  // No constructor is bound, so instances have to come from C++. Python code reads dimension,
  // lower and upper and calls evaluate, but cannot replace the bounds.
  nb::class_<adp::RuleSearch> search(m, "RuleSearch", nb::type_slots(gc_slots<adp::RuleSearch>),
                                     "The native rule problem as NiaPy's strategies see it.");
  search.def_ro("dimension", &adp::RuleSearch::dimension)
      .def_ro("lower", &adp::RuleSearch::lower)
      .def_ro("upper", &adp::RuleSearch::upper)
      .def("evaluate", &adp::RuleSearch::evaluate, "x"_a);
  set_public_module(search, kWrapper);
  (bind_platform_algorithm<I>(m), ...);
}

// Binds the main engine: its constructor, its state as properties, its operations and its
// coefficients. METRIC_PRESETS is a class attribute computed once at binding time, so instances
// share that one object.
void bind_engine_class(nb::module_& m) {
  using adp::RuleEngine;
  nb::class_<RuleEngine> engine(m, "RuleEngine", nb::type_slots(gc_slots<RuleEngine>));
  // The type list in nb::init and the names below are matched purely by position, sixteen of each.
  // Many neighbours are nb::object, so swapping two names still compiles but sends values to the
  // wrong parameter. The population_size argument has no property of that name; the engine exposes
  // a property called population.
  engine
      .def(nb::init<nb::object, std::string, nb::object, nb::object, bool, nb::object, nb::object, nb::object,
                    nb::object, nb::object, std::int64_t, std::int64_t, std::int64_t, std::int64_t, nb::object,
                    nb::object>(),
           "dataframe"_a, "algorithm_name"_a = "EvolutionStrategyMpL", "metrics"_a.none() = nb::none(),
           "metrics_mode"_a.none() = "custom", "allow_exceptions"_a = false, "exception_support_threshold"_a = 0.01,
           "exception_conf_threshold"_a = 0.9, "algorithm_params"_a.none() = nb::none(), "min_support"_a = 0,
           "min_fitness"_a = 0.25, "decimal_places"_a = 2, "population_size"_a = 40, "max_iters"_a = 15,
           "random_seed"_a = 42, "estimated_time"_a.none() = nb::none(), "optimizer"_a.none() = nb::none(),
           "Initializes the RuleEngine with a dataframe and optional parameters.")
      .def_rw("dataframe", &RuleEngine::dataframe)
      .def_rw("algorithm_name", &RuleEngine::algorithm_name)
      .def_rw("min_support", &RuleEngine::min_support)
      .def_rw("min_fitness", &RuleEngine::min_fitness)
      .def_rw("decimal_places", &RuleEngine::decimal_places)
      .def_rw("random_seed", &RuleEngine::random_seed)
      .def_rw("population", &RuleEngine::population)
      .def_rw("max_iters", &RuleEngine::max_iters)
      .def_rw("estimated_time", &RuleEngine::estimated_time, nb::arg("value").none())
      .def_rw("optimizer", &RuleEngine::optimizer, nb::arg("value").none())
      .def_rw("metrics_mode", &RuleEngine::metrics_mode, nb::arg("value").none())
      .def_rw("logger", &RuleEngine::logger)
      .def_rw("allow_exceptions", &RuleEngine::allow_exceptions)
      .def_rw("exception_support_threshold", &RuleEngine::exception_support_threshold)
      .def_rw("exception_conf_threshold", &RuleEngine::exception_conf_threshold)
      .def_rw("exception_rules", &RuleEngine::exception_rules)
      .def_rw("metrics", &RuleEngine::metrics)
      .def_rw("algorithm_params", &RuleEngine::algorithm_params)
      .def_rw("rules", &RuleEngine::rules, nb::arg("value").none())
      .def_rw("expectations", &RuleEngine::expectations, nb::arg("value").none())
      .def_rw("cat_col_mappings", &RuleEngine::cat_col_mappings)
      .def("predict_execution_time", &RuleEngine::predict_execution_time, "params"_a)
      .def("remap_categorical_columns", &RuleEngine::remap_categorical_columns, "df"_a)
      .def("remap_rules", &RuleEngine::remap_rules, "rules"_a)
      .def("auto_categorize", &RuleEngine::auto_categorize, "df"_a)
      .def("reduce_features", &RuleEngine::reduce_features, nb::kw_only(), "spearman_corr_threshold"_a = 0.3,
           "kruskal_pvalue_threshold"_a = 0.05, "cramers_v_threshold"_a = 0.3, "sample_size"_a = 5000,
           "max_dataframe_sample_size"_a = 10000, "use_spearman_corr"_a = true, "use_kruskal"_a = true,
           "use_cramers_v"_a = true)
      .def(
          "generate_expectations",
          [](RuleEngine& self, bool smart_adjustment, double spearman_corr_threshold, double kruskal_pvalue_threshold,
             double cramers_v_threshold, std::int64_t sample_size, std::int64_t max_dataframe_sample_size,
             bool use_spearman_corr, bool use_kruskal, bool use_cramers_v, bool debugging, double time_threshold,
             bool optimize, double min_support_threshold, double min_confidence_threshold,
             std::optional<std::int64_t> top_k, double cutoff_percentage) {
            // The C++ method takes one options struct, so the keyword arguments are packed in
            // member order; the last two values, {} and 0, fill members Python cannot set. A top_k
            // of None arrives as an empty optional. The defaults differ from reduce_features: the
            // Spearman threshold is 0.5 here and 0.3 there, and the Kruskal p-value 0.025 against
            // 0.05, so changing one set does not change the other.
            return self.generate_expectations({smart_adjustment,
                                               spearman_corr_threshold,
                                               kruskal_pvalue_threshold,
                                               cramers_v_threshold,
                                               sample_size,
                                               max_dataframe_sample_size,
                                               use_spearman_corr,
                                               use_kruskal,
                                               use_cramers_v,
                                               debugging,
                                               time_threshold,
                                               optimize,
                                               min_support_threshold,
                                               min_confidence_threshold,
                                               top_k,
                                               cutoff_percentage,
                                               {},
                                               0});
          },
          nb::kw_only(), "smart_adjustment"_a = false, "spearman_corr_threshold"_a = 0.5,
          "kruskal_pvalue_threshold"_a = 0.025, "cramers_v_threshold"_a = 0.5, "sample_size"_a = 5000,
          "max_dataframe_sample_size"_a = 20000, "use_spearman_corr"_a = true, "use_kruskal"_a = true,
          "use_cramers_v"_a = true, "debugging"_a = false, "time_threshold"_a = 300.0, "optimize"_a = false,
          "min_support_threshold"_a = 0.0, "min_confidence_threshold"_a = 0.0, "top_k"_a.none() = nb::none(),
          "cutoff_percentage"_a = 70);
// Makes a read-only property whose Python name and C++ member share one spelling.
// PELLAR_COEFFICIENT(intercept) becomes engine.def_prop_ro("intercept", ...) with a getter that
// returns present_coefficient(self.intercept, "intercept"). It relies on the local names engine
// and RuleEngine, and it carries its own semicolon, so the uses have none.
#define PELLAR_COEFFICIENT(name) \
  engine.def_prop_ro(#name, [](const RuleEngine& self) { return adp::present_coefficient(self.name, #name); });
  PELLAR_COEFFICIENT(n_samples_coefficient)
  PELLAR_COEFFICIENT(population_size_coefficient)
  PELLAR_COEFFICIENT(max_iters_coefficient)
  PELLAR_COEFFICIENT(num_features_coefficient)
  PELLAR_COEFFICIENT(lam_coefficient)
  PELLAR_COEFFICIENT(k_coefficient)
  PELLAR_COEFFICIENT(c_r_coefficient)
  PELLAR_COEFFICIENT(c_a_coefficient)
  PELLAR_COEFFICIENT(intercept)
#undef PELLAR_COEFFICIENT
  engine.attr("METRIC_PRESETS") = adp::metric_presets();
  set_public_module(engine, kWrapper);
}

// Binds the engine that repeats rule mining over samples. The underscored _run_single and
// _sample_dataframe expose single steps of that work, so one run can be driven on its own from
// Python.
void bind_multi_fraction(nb::module_& m) {
  using adp::MultiFractionRuleEngine;
  nb::class_<MultiFractionRuleEngine> engine(m, "MultiFractionRuleEngine",
                                             nb::type_slots(gc_slots<MultiFractionRuleEngine>),
                                             "A wrapper that orchestrates multiple runs of RuleEngine in parallel.");
  // Everything after dataframe is keyword-only. Defaults are not those of RuleEngine:
  // population_size is 10 instead of 40, and metrics_mode is None instead of "custom". The
  // extra_algorithm_params argument has no property of that name; the class exposes
  // algorithm_params. In generate_aggregated_expectations the two minimum thresholds have no
  // default and must be given, although they follow arguments that do; this is allowed because
  // they are keyword-only.
  engine
      .def(nb::init<nb::object, std::string, double, std::int64_t, std::int64_t, std::int64_t, double, double,
                    std::int64_t, std::int64_t, nb::object, nb::object, nb::object>(),
           "dataframe"_a, nb::kw_only(), "algorithm_name"_a = "EvolutionStrategyMpL", "min_fitness"_a = 0.25,
           "population_size"_a = 10, "max_iters"_a = 15, "random_seed"_a = 42, "frac_rows"_a = 1.0,
           "frac_columns"_a = 1.0, "n_runs"_a = 3, "debug_decimal_places"_a = 2,
           "extra_algorithm_params"_a.none() = nb::none(), "metrics"_a.none() = nb::none(),
           "metrics_mode"_a.none() = nb::none())
      .def_rw("dataframe", &MultiFractionRuleEngine::dataframe)
      .def_rw("algorithm_name", &MultiFractionRuleEngine::algorithm_name)
      .def_rw("min_fitness", &MultiFractionRuleEngine::min_fitness)
      .def_rw("population_size", &MultiFractionRuleEngine::population_size)
      .def_rw("max_iters", &MultiFractionRuleEngine::max_iters)
      .def_rw("random_seed", &MultiFractionRuleEngine::random_seed)
      .def_rw("frac_rows", &MultiFractionRuleEngine::frac_rows)
      .def_rw("frac_columns", &MultiFractionRuleEngine::frac_columns)
      .def_rw("n_runs", &MultiFractionRuleEngine::n_runs)
      .def_rw("debug_decimal_places", &MultiFractionRuleEngine::debug_decimal_places)
      .def_rw("algorithm_params", &MultiFractionRuleEngine::algorithm_params)
      .def_rw("metrics", &MultiFractionRuleEngine::metrics, nb::arg("value").none())
      .def_rw("metrics_mode", &MultiFractionRuleEngine::metrics_mode, nb::arg("value").none())
      .def_rw("logger", &MultiFractionRuleEngine::logger)
      .def("generate_aggregated_expectations", &MultiFractionRuleEngine::generate_aggregated_expectations,
           nb::kw_only(), "smart_adjustment"_a = true, "debugging"_a = true, "min_support_threshold"_a,
           "min_confidence_threshold"_a, "top_k"_a.none() = nb::none(), "kwargs"_a,
           "Returns (expectations, all_rules, final_rules) if debugging.")
      .def("_run_single", &MultiFractionRuleEngine::run_single, "run_idx"_a, "smart_adjustment"_a,
           "min_support_threshold"_a, "min_confidence_threshold"_a, "top_k"_a.none(), "kwargs"_a,
           "One independent sampling + RuleEngine call; returns raw rules.")
      .def("_sample_dataframe", &MultiFractionRuleEngine::sample_dataframe, "rng"_a,
           "Helper to sample rows and columns once per run.");
  set_public_module(engine, kWrapper);
}

void bind_interpreter(nb::module_& m) {
  using interp::RuleInterpreter;
  // BaseInterpreter is not bound in this function, so it must already be registered with nanobind
  // when this line runs; otherwise creating the subclass fails.
  nb::class_<RuleInterpreter, interp::BaseInterpreter> interpreter(
      m, "RuleInterpreter", nb::type_slots(gc_slots<RuleInterpreter>), "Turns mined rules into data-pattern tests.");
  // interpret applies its own limits, with min_fitness 0.1 against the engine's default of 0.25,
  // so its fitness default is the looser one. The underscored Python names map to C++ methods
  // without the underscore.
  interpreter.def(nb::init<nb::object, std::string>(), "data"_a.none() = nb::none(), "version"_a = "2.0.0")
      .def_rw("version", &RuleInterpreter::version)
      .def("interpret", &RuleInterpreter::interpret, "rules"_a, "min_support"_a = 0.1, "min_fitness"_a = 0.1)
      .def("generate_test_logic_from_rule", &RuleInterpreter::generate_test_logic_from_rule, "rule"_a)
      .def("_parse_antecedent_to_pandas_condition", &RuleInterpreter::parse_antecedent_to_pandas_condition,
           "antecedent"_a)
      .def("_generate_expectations_from_rule", &RuleInterpreter::generate_expectations_from_rule, "rule"_a)
      .def("_create_conditional_expectation", &RuleInterpreter::create_conditional_expectation, "consequent_feature"_a,
           "row_condition"_a, "rule"_a);
  set_public_module(interpreter, interp::kInterpretersModule);
}

}  // namespace

// The association-rule engine's modules, the rule post-processing and the rule interpreter.
void bind_anomaly_detection_rules(nb::module_& anomaly_detection) {
  // core must already be an attribute of the package module; a missing one raises AttributeError
  // here, before anything is bound.
  nb::module_ core = nb::borrow<nb::module_>(anomaly_detection.attr("core"));
  nb::module_ wrapper = def_submodule(core, "wrapper_classes");
  // The records come first, so that Feature, Rule, Dataset and NiaARM are known to nanobind before
  // the classes and functions that work with them are added.
  bind_records(wrapper);
  bind_strategies(wrapper);
  // The 4 equals the number of strategies bind_strategies has just bound, so the indices cover the
  // remaining algorithms. With a count of 10, for instance, indices 0 to 5 would be bound.
  bind_platform_algorithms(wrapper, std::make_index_sequence<adp::kAlgorithmCount - 4>());
  // Receives the module itself, so it has to run after both strategy calls above, when the classes
  // are available as attributes.
  nb::dict mapping = adp::build_algorithm_mapping(wrapper);
  wrapper.attr("algorithm_mapping") = mapping;
  // The same dict object is given to the module attribute and to the held-object store, under a
  // key that C++ code can use.
  common::py::hold_object(adp::kAlgorithmMappingKey, mapping);
  bind_engine_class(wrapper);
  bind_multi_fraction(wrapper);
  wrapper.def("_estimate_coverage", &adp::estimate_coverage, "df"_a);
  wrapper.def("filter_complete_coverage_attributes", &adp::filter_complete_coverage_attributes, "feature_list"_a,
              "dataset"_a);
  wrapper.def("simplify_rule", &adp::simplify_rule, "dataset"_a, "arule"_a);

  nb::module_ utils = def_submodule(core, "rule_utils");
  utils.def("feature_to_logical_str", &adp::feature_to_logical_str, "afeature"_a,
            "Convert a Feature object into a string representing a logical expression.");
  utils.def("rule_to_logical_expression", &adp::rule_to_logical_expression, "arule"_a,
            "Convert a given association rule to its logical expression (in string form).");

  nb::module_ helpers = def_submodule(core, "wrapper_rules_helpers");
  // These names keep a leading underscore in Python while the C++ functions have shorter ones, for
  // example _pearson_corr for pearson. Renaming the C++ side leaves Python callers unaffected as
  // long as the strings stay.
  helpers.def("_rankdata", &adp::rankdata, "a"_a);
  helpers.def("_pearson_corr", &adp::pearson, "x"_a, "y"_a);
  helpers.def("_spearman_corr", &adp::spearman, "x"_a, "y"_a);
  helpers.def("_spearman_corr_matrix", &adp::spearman_matrix, "data"_a);
  helpers.def("_chi2_contingency", &adp::chi2, "observed"_a);
  helpers.def("_cramers_v", &adp::cramers, "confusion_matrix"_a);
  helpers.def("_kruskal_wallis_test", &adp::kruskal, "groups"_a);

  // Unlike the three submodules made above, this one is looked up step by step and extended, so
  // detectors, rules_engine and rules_helpers must all exist beforehand.
  nb::module_ rules_helpers =
      nb::borrow<nb::module_>(anomaly_detection.attr("detectors").attr("rules_engine").attr("rules_helpers"));
  rules_helpers.def("clean_rules", &adp::clean_rules, "rules"_a);
  rules_helpers.def("consolidate_broader_rules", &adp::consolidate_broader_rules, "rules"_a);
  rules_helpers.def("prune_redundant_rules", &adp::prune_redundant_rules, "rules"_a);
  rules_helpers.def("is_rule_broader", &adp::is_rule_broader, "rule1"_a, "rule2"_a);
  rules_helpers.def("is_antecedent_broader", &adp::is_antecedent_broader, "antecedent1"_a, "antecedent2"_a);
  rules_helpers.def("is_consequent_broader", &adp::is_consequent_broader, "consequent1"_a, "consequent2"_a);

  // Also an existing module, nested inside a package of the same name; the first attribute is the
  // package and the second the module in it.
  nb::module_ interpreters = nb::borrow<nb::module_>(anomaly_detection.attr("interpreters").attr("interpreters"));
  bind_interpreter(interpreters);
}

}  // namespace pellar::bindings::engine_anomaly_detection_rules_bind
