/*
 * Supplies the compile-time constants that chart code hands to plotly and puts into raised errors.
 * Being `inline constexpr`, each one has a single definition however many source files include the
 * header. Texts with bare `{}` are templates completed at run time, as id_column does through
 * bridge::fill, so a change to the number or order of the braces has to be matched where the
 * values are passed. The `%{...}` marks in the hover texts are plotly's own fields, which it
 * resolves for each hovered point.
 */
#pragma once
// The texts, colours and sizes of the forecast charts, in one place.

namespace forecast_charts {

inline constexpr const char* module_name = "vesmira.datavisualization.forecastCharts";
inline constexpr const char* class_name = "forecastCharts";

// Chart template: the title colour, and the title position where the template sets it.
inline constexpr const char* title_colour = "gray";
inline constexpr int title_position = 0;

// Per-series forecast charts.
inline constexpr const char* pred_title = "Predizione {} - {}";
inline constexpr const char* axis_title = "numero {}";
inline constexpr const char* forecast_name = "predict value";
inline constexpr const char* forecast_colour = "green";
inline constexpr const char* band_name = "95% confidence interval";
// The fourth component is the opacity: 0 makes a line in this colour invisible while its trace can
// still bound a fill.
inline constexpr const char* band_edge_colour = "rgba(0,0,0,0)";
// Plotly's fill towards the trace before it in the figure, so the result depends on the order in
// which traces are added.
inline constexpr const char* band_fill = "tonexty";
inline constexpr const char* band_colour = "rgba(124, 252, 0, 0.2)";
inline constexpr const char* marker_colour = "red";
inline constexpr const char* marker_dash = "dash";
inline constexpr const char* observed_name = "past value (true)";
inline constexpr const char* observed_colour = "blue";
inline constexpr int pred_width = 800;
inline constexpr int pred_height = 500;

// Hierarchy charts.
inline constexpr const char* hierarchy_template = "plotly_white";
inline constexpr const char* hierarchy_title = "Predizione gerarchia {}";
inline constexpr const char* sum_title = "Predizione gerarchia aggregata {}";
inline constexpr const char* node_name = "Predizione {}";
inline constexpr const char* sum_name = "Somma predizioni {}";
inline constexpr const char* node_colour = "green";
inline constexpr const char* sum_colour = "blue";
// Legend positions count in widths of the plotting area from its left edge, so -0.5 lies half a
// width to the left of it.
inline constexpr double hierarchy_legend_x = -0.5;

// Legend inside the plotting area, at its top left.
inline constexpr double legend_top = 0.99;
inline constexpr double legend_left = 0.01;

// Residual charts.
inline constexpr const char* histogram_title = "Distribuzione residui";
inline constexpr const char* histogram_axis = "residual";
// The two residual charts take opposite signs; their hover texts say which.
inline constexpr const char* histogram_hover = "residual (forecast - actual): %{x}<br>count: %{y}<extra></extra>";
// `:.3f` shows three decimals, and the empty `<extra>` tag removes the side box with the trace
// name. On the signs: a forecast of 12 against an actual value of 10 reads 2 in the histogram and
// -2 here.
inline constexpr const char* qq_points_hover =
    "theoretical quantile: %{x:.3f}<br>residual (actual - forecast): %{y}<extra></extra>";
inline constexpr const char* qq_line_hover = "45-degree line<extra></extra>";
inline constexpr int histogram_width = 800;
inline constexpr int histogram_height = 500;
inline constexpr const char* qq_title = "Quantile-Quantile Plot";
inline constexpr const char* qq_x_title = "Theoritical Quantities";
inline constexpr const char* qq_y_title = "Sample Quantities";
inline constexpr const char* qq_reference = "45";
inline constexpr const char* qq_points_colour = "#19d3f3";
inline constexpr const char* qq_line_colour = "#636efa";
inline constexpr int qq_width = 800;
inline constexpr int qq_height = 700;

// Errors.
inline constexpr const char* msg_no_series = "No series ids in column '{}': nothing to cut into series blocks.";
// id_column raises this as a ValueError when selecting the name gives an object with `columns`:
// pandas returns a frame instead of a series when a label is repeated.
inline constexpr const char* msg_repeated_column =
    "Column '{}' appears more than once in the table: the series ids need one column.";
inline constexpr const char* msg_path = "Series ids must be node paths (text); column '{}' holds {} {}";
inline constexpr const char* msg_node_several =
    "Node '{}' names several node paths of column '{}': {}; give one of them whole.";
inline constexpr const char* msg_node_none = "Node '{}' names no node path of column '{}'; the closest: {}.";
inline constexpr int closest_paths = 3;
inline constexpr const char* msg_forecast_rows = "forecast";
inline constexpr const char* msg_actual_rows = "actual";
// Pairing by label is only unambiguous when labels are unique: a label held by two forecast rows
// would match the same actual row twice and give two residuals.
inline constexpr const char* msg_repeated_labels =
    "Repeated row labels in the {} rows of {}: residuals pair forecasts and actual values by row label, each label "
    "once.";
inline constexpr const char* msg_no_residual_series =
    "plot_residuals charts one series: name its node path as id_pred.";

}  // namespace forecast_charts
