/*
 * Gives the chart code its names, layout numbers and message templates as compile-time constants,
 * so that a title, a size or an error text is changed in one place. Some texts are pieces to be
 * joined around a column name, others carry `{}` places that are filled when the message is made.
 * They are plain C strings, which pybind11 turns into Python strings when they reach a Python
 * call. `inline` lets several source files include the header and share one definition of each
 * constant.
 */
#pragma once
// Names, log lines, chart texts and messages of the exploratory visualization module.

namespace visualization {

inline constexpr const char* module_name = "vesmira.datavisualization.visualization";
inline constexpr const char* class_name = "DataVisualization";
inline constexpr const char* constants_module = "vesmira.utility.constants";
inline constexpr const char* region_table = "code_to_region_name";

// The booking table.
inline constexpr const char* default_target = "volumes";
inline constexpr const char* booking_id = "id_prenotazione";
inline constexpr const char* teleconsultation_pattern = "teleconsult[i,o]";

// Aggregated counts.
inline constexpr const char* line_start_counting = "START elaborate counting dataframe";
inline constexpr const char* line_done_counting = "DONE elaborate counting dataframe";
inline constexpr const char* missing_level_value = "null";

// Sunburst and box charts.
inline constexpr const char* chart_title_colour = "red";
// The title pieces carry their own spaces at the edges, so joining them without a separator, as
// `joined` does, keeps the words apart.
inline constexpr const char* sunburst_title_head = "Numero di ";
inline constexpr const char* sunburst_title_middle = " per ";
inline constexpr const char* sunburst_level_joint = " e ";
inline constexpr const char* sunburst_text_info = "label+percent parent";
inline constexpr int sunburst_size = 600;

// Dynamic time warping.
inline constexpr const char* warping_title_head = "Dynamic Time Warping, ";
inline constexpr const char* warping_title_colour = "gray";
inline constexpr const char* warping_title_family = "serif";
inline constexpr const char* warping_time_label = "time";
// Leaves a parenthesis open that warping_distance_matrix closes after the column name: column
// "region" gives "Distance matrix (region)".
inline constexpr const char* heat_map_title_head = "Distance matrix (";
inline constexpr const char* heat_map_title_colour = "grey";
inline constexpr int heat_map_width = 800;
inline constexpr int heat_map_height = 700;
// Cell texts: normalised distances to three decimals.
inline constexpr const char* heat_map_cell_format = ".3f";
inline constexpr int tick_font_size = 10;
inline constexpr const char* dendrogram_title = "DTW distance - dendrogramm";
inline constexpr const char* msg_matrix_shape = "dtaidistance did not return one distance per pair of series";
// Worded as NumPy words the maximum of an empty array; used both for a series without rows and for
// a missing modality.
inline constexpr const char* msg_empty_series = "zero-size array to reduction operation maximum which has no identity";

// Choropleth.
inline constexpr const char* geometry_column = "geometry";
inline constexpr int map_size = 700;
inline constexpr const char* map_missing_colour = "grey";
inline constexpr const char* map_colours[] = {"blue", "red"};
inline constexpr double map_colour_start = 0.03;
inline constexpr const char* map_border_colour = "white";
inline constexpr double map_border_width = 0.5;
inline constexpr const char* expression_target = "target";
inline constexpr const char* expression_comparison = "confronto";
inline constexpr const char* msg_expression_missing =
    "A comparison column needs a comparison expression over target and confronto";
inline constexpr const char* msg_expression_refused = "Comparison expression refused: {}";
// Two literals that the compiler joins into one text with five `{}` places, to be filled in the
// order they appear.
inline constexpr const char* line_unmatched_regions =
    "{} of {} bookings are left off the map: the region table's column {} names none of the bookings' regions {}; "
    "its names without bookings: {}";
inline constexpr const char* msg_expression_names_no_column =
    "the expression must name target or confronto";

}  // namespace visualization
