// Reconciliation across the hierarchy: drives a reconciler model of
// vesmira.algorithms.models, in experiment mode (a training run chooses, fits and
// scores it) or in job mode (the forecast job reconciles future forecasts with the
// reconciler stored with a run), and times its fit and prediction.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "vesmira/core/reconciler_text.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using bridge::fill;
using bridge::text_of;
using bridge::type_name;

namespace {

// Construction copies the parameter sections onto the instance and builds the model from them, so
// the later steps work from attributes of `self`. In experiment mode, reconcile_experiment fits
// and predicts the test part, passes that forecast to score, then reconciles the validation and
// training parts with the same model and gathers the times. In job mode, reconcile_job calls the
// model directly. `model` must exist before fit, predict or score runs, and the timing record
// needs a completed fit and predict. The operations here call one another as C++ functions, not
// through Python attribute lookup, so reconcile_experiment does not pick up a subclass's override
// of fit_predict or score.
constexpr const char* module_name = "vesmira.algorithms.reconcile";
constexpr const char* models_module = "vesmira.algorithms.models";
constexpr const char* class_name = "ReconcileClass";
constexpr const char* hierarchical_model = "HierarchicalReconcileModel";
constexpr const char* boosting_model = "BoostingReconcileModel";
constexpr const char* method_hierarchical = "hierarchical";
constexpr const char* method_boosting = "boosting";
constexpr const char* mode_experiment = "experiment";
constexpr const char* mode_job = "job";

constexpr const char* msg_mode = "Incorrect value for <mode>: {}. It can take values \"experiment\" or \"job\".";
constexpr const char* msg_no_output =
    "No reconciled forecast: the reconciliation method must be \"hierarchical\" or \"boosting\", not {}";
// The reconciler file of a reconciler with a method: "<type>_method-<method>".
constexpr const char* reconciler_file = "{}_method-{}";

constexpr const char* section_specific = "model_specific_params";
constexpr const char* section_fit = "fit_params";
constexpr const char* section_pred = "pred_params";
constexpr const char* section_score = "score_params";
constexpr const char* section_refit = "refit_params";
constexpr const char* section_refit_train = "refit_params_train";
// Every section listed here must be present in `params` in experiment mode, whatever the method.
// refit_params_train is left out because only the hierarchical method reads it, and
// init_reconcile_experiment fetches it there.
constexpr const char* experiment_sections[] = {section_specific, section_fit, section_pred, section_score,
                                               section_refit};
// A forecast job can pass `params` with these two sections alone; the others are not looked up.
constexpr const char* job_sections[] = {section_specific, section_pred};

// These four attributes are written by fit and predict and read back by reconcile_experiment; they
// do not exist on an instance until those operations have run.
constexpr const char* attr_start_fit = "date_start_fit";
constexpr const char* attr_end_fit = "date_end_fit";
constexpr const char* attr_start_predict = "date_start_predict";
constexpr const char* attr_end_predict = "date_end_predict";
// Keys of the timing record and the attributes they hold, in order.
constexpr std::pair<const char*, const char*> timing_keys[] = {{"data_inizio_fit", attr_start_fit},
                                                              {"data_fine_fit", attr_end_fit},
                                                              {"data_inizio_pr", attr_start_predict},
                                                              {"data_fine_pr", attr_end_predict}};

constexpr const char* mapping_annotation = "Dict[str, Any]";

// Takes `datetime` from this module's globals, where the module initialisation puts it. The result
// is a naive local time, without a time zone.
py::object now() { return bridge::module_global(module_name, "datetime").attr("now")(); }

// Looks the class up among this module's own globals, so the names imported at module
// initialisation must include each model class used here.
py::object model_class(const char* name) { return bridge::module_global(module_name, name); }

// A key that the section lacks raises Python's KeyError.
py::object entry(const py::object& section, const char* key) { return section[py::str(key)]; }

// Python equality, so case counts: "Hierarchical" does not match "hierarchical".
bool is_method(const py::object& method, const char* name) { return method.equal(py::str(name)); }

using vesmira::core::reconciler_text;

// The operations that others of the class call directly, as the instance's own.
void init_reconcile_experiment(py::object self);
void init_reconcile_job(py::object self);
py::object fit_predict(py::object self, py::dict fit_params, py::dict pred_params, py::dict kwargs);
py::object score(py::object self, py::dict score_params, py::dict kwargs);

// A section handed to an operation's declared dict, tested as a call of the operation
// tests it.
py::dict dict_argument(const char* operation, const char* name, const py::object& section) {
  // The operation is named in full for the test, for example "ReconcileClass.fit_predict". The
  // test has to come before the cast below, which neither checks nor converts the object.
  bridge::test_argument(bridge::fill("{}.{}", {class_name, operation}), arg(name, mapping_annotation, Exact::mapping),
                        section);
  // Borrows the same dict instead of copying it, so the operation works on the stored section
  // itself.
  return py::reinterpret_borrow<py::dict>(section);
}

// ---------------------------------------------------------------------------
// Construction

void construct(py::object self, py::str apply_reconciler, py::str mode, py::dict params) {
  // Both attributes are set before the mode is examined because the initialisers read the method,
  // and in experiment mode also `params`, from the instance.
  self.attr("apply_reconciler") = apply_reconciler;
  self.attr("params") = params;
  if (mode.equal(py::str(mode_experiment))) {
    // The sections must be in place before the initialiser runs, since it reads them as
    // attributes. A missing one raises KeyError here, before any model is built.
    for (const char* section : experiment_sections) self.attr(section) = entry(params, section);
    init_reconcile_experiment(self);
  } else if (mode.equal(py::str(mode_job))) {
    for (const char* section : job_sections) self.attr(section) = entry(params, section);
    init_reconcile_job(self);
  } else {
    // Any mode other than the two exact spellings ends here, for example "Job" with a capital
    // letter.
    bridge::raise_exception(fill(msg_mode, {text_of(mode)}));
  }
}

// ---------------------------------------------------------------------------
// Experiment mode

// Names the reconciler that the search chose: the reconciler file name, then the
// reconciler spec (returned); the forms without method when its `method` is missing.
std::string name_choice(const py::object& self, const py::object& search) {
  // For a chosen reconciler of type MinTrace whose `method` is "ols", the file name becomes
  // "MinTrace_method-ols". `method` is read before anything is stored, so when it is missing the
  // fallback below starts with neither attribute changed.
  try {
    py::object chosen = search.attr("reconciler");
    const std::string type = type_name(chosen);
    const std::string method = text_of(chosen.attr("method"));
    self.attr("reconciler_filename") = fill(reconciler_file, {type, method});
    const std::string spec = reconciler_text(type, method);
    self.attr("reconcile") = spec;
    return spec;
  } catch (py::error_already_set& missing) {
    // Only a missing attribute leads to the form without method; any other Python error goes on to
    // the caller.
    if (!missing.matches(PyExc_AttributeError)) throw;
    // The same handler is reached when `search` has no `reconciler` at all. The lookup then fails
    // a second time, and that error is raised with the first as its context.
    try {
      const std::string type = type_name(search.attr("reconciler"));
      self.attr("reconciler_filename") = type;
      // With std::nullopt the text is built from the type alone, matching the file name, which has
      // no "_method-" part in this case.
      const std::string spec = reconciler_text(type, std::nullopt);
      self.attr("reconcile") = spec;
      return spec;
    } catch (py::error_already_set& again) {
      bridge::reraise_with_context(again, missing);
    }
  }
}

// The hierarchical method uses two model instances: one searches for the best reconciler, the
// other is built with the spec found and becomes `model`. The boosting method has no search; its
// model is built without arguments and is fitted later by fit.
void init_reconcile_experiment(py::object self) {
  py::object method = self.attr("apply_reconciler");
  if (is_method(method, method_hierarchical)) {
    self.attr(section_refit_train) = entry(self.attr("params"), section_refit_train);
    py::object specific = self.attr(section_specific), fit_section = self.attr(section_fit);
    py::object model = model_class(hierarchical_model);
    py::object search = model(py::arg("model_name") = entry(specific, "model_name"),
                              py::arg("S") = entry(specific, "S"), py::arg("tags") = entry(specific, "tags"));
    // The search gets the training data from model_specific_params and its "future" data from
    // fit_params, so both sections must hold their X tables when the instance is constructed.
    search.attr("best_reconciler")(py::arg("X_true") = entry(specific, "X_train_true"),
                                   py::arg("X_pred") = entry(specific, "X_train_pred"),
                                   py::arg("X_future_true") = entry(fit_section, "X_true"),
                                   py::arg("X_future_pred") = entry(fit_section, "X_pred"));
    // Reads `search.reconciler`, so it has to follow best_reconciler. It also sets
    // `reconciler_filename` and `reconcile` on the instance.
    const std::string spec = name_choice(self, search);
    self.attr("model") = model(py::arg("model_name") = entry(specific, "model_name"),
                               py::arg("S") = entry(specific, "S"), py::arg("tags") = entry(specific, "tags"),
                               py::arg("reconciler") = spec);
  } else if (is_method(method, method_boosting)) {
    py::object model = model_class(boosting_model)();
    self.attr("model") = model;
    // There is no method suffix here: the file name is just the type name of the model.
    self.attr("reconciler_filename") = type_name(model);
  }
}

// The order matters: fit_predict comes first because it fits the model, sets the four times and
// yields the forecast that score needs. The validation and training forecasts follow from the
// model itself.
py::object reconcile_experiment(py::object self) {
  // The instance's own fit_predict and score, with the stored sections.
  py::object fit_section = self.attr(section_fit), pred_section = self.attr(section_pred);
  py::dict fit_params = dict_argument("fit_predict", "fit_params", fit_section);
  py::dict pred_params = dict_argument("fit_predict", "pred_params", pred_section);
  py::object test_rec_pred = fit_predict(self, fit_params, pred_params, py::dict());
  // Adds the forecast to the stored score section in place, replacing an earlier "X_pred". That
  // section is the same object `params` holds, so the change is visible there too.
  self.attr(section_score)[py::str("X_pred")] = test_rec_pred;
  py::dict score_params = dict_argument("score", "score_params", self.attr(section_score));
  // Unpacked as exactly two items, which become the second and third items of the returned tuple.
  auto scored = bridge::unpack(score(self, score_params, py::dict()), 2);

  py::object method = self.attr("apply_reconciler");
  py::object valid_rec_pred, train_rec_pred, model_to_log;
  if (is_method(method, method_hierarchical)) {
    // These calls go to the model's fit_predict, not the instance's, so the recorded times keep
    // describing the test part. Each call brings its own fitting data in its section.
    valid_rec_pred = bridge::call_with_keywords(self.attr("model").attr("fit_predict"), self.attr(section_refit));
    train_rec_pred = bridge::call_with_keywords(self.attr("model").attr("fit_predict"), self.attr(section_refit_train));
    model_to_log = self.attr("model").attr("reconciler");
  } else if (is_method(method, method_boosting)) {
    py::object model = self.attr("model"), fit_section = self.attr(section_fit);
    // Both predictions are made before refit is called, so they come from the model as fitted with
    // fit_params. The object handed back for recording is the one on which refit was then called.
    valid_rec_pred = model.attr("predict")(entry(fit_section, "X_val_pred"));
    train_rec_pred = model.attr("predict")(entry(fit_section, "X_train_pred"));
    bridge::call_with_keywords(model.attr("refit"), self.attr(section_refit));
    model_to_log = model;
  } else {
    bridge::raise_exception(fill(msg_no_output, {text_of(py::repr(method))}));
  }
  py::dict exec_time_info;
  // Copies the times under their record keys, for example `date_start_fit` under
  // "data_inizio_fit". All four attributes exist by now because fit_predict has finished.
  for (const auto& [key, attribute] : timing_keys) exec_time_info[key] = self.attr(attribute);
  return py::make_tuple(test_rec_pred, scored[0], scored[1], valid_rec_pred, train_rec_pred, model_to_log,
                        exec_time_info);
}

// ---------------------------------------------------------------------------
// Job mode

void init_reconcile_job(py::object self) {
  // Lower-cased so that the method is recognised here whatever its capitals.
  py::object method = self.attr("apply_reconciler").attr("lower")();
  py::object specific = self.attr(section_specific);
  if (is_method(method, method_hierarchical)) {
    // For the hierarchical method the stored value is a sequence whose first item is the
    // reconciler. It is used only to derive the spec; the model is built anew from that spec and
    // the S and tags of this job.
    py::object stored = entry(specific, "reconciler");
    self.attr("reconciler") = stored;
    py::object chosen = stored[py::int_(0)];
    const std::string type = type_name(chosen);
    std::string spec;
    // The same rule as in name_choice: a reconciler without a `method` attribute gets the spec
    // made from its type alone, and other errors pass through.
    try {
      spec = reconciler_text(type, text_of(chosen.attr("method")));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_AttributeError)) throw;
      spec = reconciler_text(type, std::nullopt);
    }
    self.attr("model") = model_class(hierarchical_model)(
        py::arg("model_name") = entry(specific, "model_name"), py::arg("S") = entry(specific, "S"),
        py::arg("tags") = entry(specific, "tags"), py::arg("reconciler") = spec);
  } else if (is_method(method, method_boosting)) {
    // For boosting the stored object is itself the model, so it is used as it is and no class is
    // instantiated.
    self.attr("model") = entry(specific, "reconciler");
  }
}

// The hierarchical model is fitted and applied in one call with pred_params, whereas the boosting
// model only predicts, relying on the fit it was stored with. Neither path goes through the timed
// operations, so no times are set on the instance.
py::object reconcile_job(py::object self) {
  py::object method = self.attr("apply_reconciler");
  if (is_method(method, method_hierarchical))
    return bridge::call_with_keywords(self.attr("model").attr("fit_predict"), self.attr(section_pred));
  if (is_method(method, method_boosting))
    return bridge::call_with_keywords(self.attr("model").attr("predict"), self.attr(section_pred));
  bridge::raise_exception(fill(msg_no_output, {text_of(py::repr(method))}));
}

// ---------------------------------------------------------------------------
// The timed operations

py::object fit(py::object self, py::dict fit_params, py::dict kwargs) {
  // The start is stamped before the model is called and the end only after it returns. If the
  // model raises, the end time is not updated.
  self.attr(attr_start_fit) = now();
  bridge::call_with_keywords(self.attr("model").attr("fit"), fit_params, kwargs);
  self.attr(attr_end_fit) = now();
  // Returning the instance, not the result of the model's fit, lets fit_predict and Python callers
  // chain predict onto it.
  return self;
}

// The times enclose just the model's call, with the entries of pred_params passed as keywords. A
// failed prediction leaves the end time as it was.
py::object predict(py::object self, py::dict pred_params) {
  self.attr(attr_start_predict) = now();
  py::object result = bridge::call_with_keywords(self.attr("model").attr("predict"), pred_params);
  self.attr(attr_end_predict) = now();
  return result;
}

// The further keywords go to the fit alone; predict receives nothing beyond pred_params. An error
// in the fit means predict is not attempted.
py::object fit_predict(py::object self, py::dict fit_params, py::dict pred_params, py::dict kwargs) {
  py::object fitted = fit(self, fit_params, kwargs);
  return predict(fitted, pred_params);
}

// Not timed. The model's result must hold exactly two items, which are returned as a new tuple in
// the same order.
py::object score(py::object self, py::dict score_params, py::dict kwargs) {
  py::object result = bridge::call_with_keywords(self.attr("model").attr("score"), score_params, kwargs);
  auto items = bridge::unpack(result, 2);
  return py::make_tuple(items[0], items[1]);
}

}  // namespace

PYBIND11_MODULE(reconcile, m) {
  // Puts the model classes among this module's globals, where model_class looks them up by name.
  bridge::import_names(m, models_module, {hierarchical_model, boosting_model});
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});
  // Binds the `datetime` class, not the module of the same name, because now() calls its `now`
  // method directly.
  m.attr("datetime") = py::module_::import("datetime").attr("datetime");

  bridge::ClassBuilder cls(m, class_name);
  cls.doc("Reconciles forecasts across the hierarchy with a hierarchical or boosting reconciler, in mode "
          "\"experiment\" (a training run) or \"job\" (the forecast job).")
      .method({.name = "__init__",
               .doc = "apply_reconciler: \"hierarchical\" or \"boosting\"; mode: \"experiment\" (a training run) or "
                      "\"job\" (the forecast job); params: the reconciliation parameters, sections "
                      "model_specific_params, fit_params, pred_params, score_params, refit_params and "
                      "refit_params_train (job mode reads model_specific_params and pred_params). Runs the mode's "
                      "initialisation.",
               .params = {arg("self"), arg("apply_reconciler", "str", Exact::text), arg("mode", "str", Exact::text),
                          arg("params", "Dict[str, Dict[str, Any]]", Exact::mapping)},
               .returns = "None"},
              construct)
      .method({.name = "init_reconcile_experiment", .doc = "Builds the reconciler model of a training run (hierarchical: the reconciler chosen on the "
                      "validation part). Returns None.",
               .params = {arg("self")}, .returns = "None"},
              init_reconcile_experiment)
      .method({.name = "init_reconcile_job", .doc = "Builds the reconciler model of the forecast job from the recorded reconciler. Returns None.",
               .params = {arg("self")}, .returns = "None"}, init_reconcile_job)
      .method({.name = "reconcile_experiment",
               .doc = "Reconciles and scores the test part and reconciles the validation and training parts. Returns "
                      "(reconciled test forecasts, metrics summary, score table, reconciled validation forecasts, "
                      "reconciled training forecasts, the reconciler to record, timings).",
               .params = {arg("self")},
               .returns = "Tuple[pd.DataFrame, pd.Series, pd.DataFrame, pd.DataFrame, pd.DataFrame, Any, "
                          "Dict[str, datetime]]"},
              reconcile_experiment)
      .method({.name = "reconcile_job", .doc = "Reconciles the future forecasts. Returns the reconciled forecast table.",
               .params = {arg("self")}, .returns = "pd.DataFrame"}, reconcile_job)
      .method({.name = "fit",
               .doc = "Fits the reconciler model with `fit_params` (and further keywords). Returns the instance.",
               .params = {arg("self"), arg("fit_params", mapping_annotation, Exact::mapping), bridge::var_kwargs()}},
              fit)
      .method({.name = "predict",
               .doc = "The reconciler model's prediction with `pred_params`. Returns a DataFrame.",
               .params = {arg("self"), arg("pred_params", mapping_annotation, Exact::mapping)},
               .returns = "pd.DataFrame"},
              predict)
      .method({.name = "fit_predict",
               .doc = "fit with `fit_params`, then predict with `pred_params`. Returns the reconciled forecasts.",
               .params = {arg("self"), arg("fit_params", mapping_annotation, Exact::mapping),
                          arg("pred_params", mapping_annotation, Exact::mapping), bridge::var_kwargs()},
               .returns = "pd.DataFrame"},
              fit_predict)
      .method({.name = "score",
               .doc = "The reconciler model's score with `score_params`. Returns (metrics summary, score table).",
               .params = {arg("self"), arg("score_params", mapping_annotation, Exact::mapping),
                          bridge::var_kwargs()},
               .returns = "Tuple[pd.DataFrame, pd.Series]"},
              score);
  m.attr(class_name) = bridge::published_guard(m, cls.build());
}
