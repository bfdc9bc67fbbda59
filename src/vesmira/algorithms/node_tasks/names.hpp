#pragma once
// The names that the model module and its task module share: the task module
// itself and the task functions it holds.
namespace vesmira::node_tasks {

inline constexpr const char* module_name = "vesmira.algorithms.node_tasks";

inline constexpr const char* task_search = "_search_candidate";
inline constexpr const char* task_fit = "_fit_series";
inline constexpr const char* task_forecast = "_forecast_series";
inline constexpr const char* task_boosting_fit = "_fit_boosting_series";

}  // namespace vesmira::node_tasks
