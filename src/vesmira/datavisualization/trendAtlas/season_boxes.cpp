// Weekday-season box plots: one box per weekday and astronomical season, drawn by
// seaborn on a figure of matplotlib's figure manager.
#include <cstdint>
#include <vector>

#include "bridge/frames.hpp"
#include "bridge/values.hpp"
#include "methods.hpp"
#include "texts.hpp"
#include "titles.hpp"
#include "vesmira/core/seasons.hpp"

namespace trend_atlas {
namespace {

using Flags = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// The plotted rows: weekday name, season and target of every row with a date, a
// season (20 March has none) and a target value, in the frame's row order.
py::object plotted_rows(py::module_& m, const Bound& b) {
  // The dates, the gap flags and the codes below are all read by row position, so index `i` means
  // the same row in each, whatever the frame's own labels are.
  const auto dates = bridge::date_values(b.column(b.data), bridge::text_of(b.data), bridge::Texts::refused);
  py::object target = b.column(b.target);
  const Flags gaps = Flags::ensure(target.attr("isna")().attr("to_numpy")());
  const auto n = static_cast<std::size_t>(dates.size());
  std::vector<std::int8_t> weekdays(n), seasons(n);
  vesmira::core::weekdays_and_seasons(bridge::span_of(dates), weekdays, seasons);

  std::vector<std::int64_t> rows;
  py::list weekday_column;
  std::vector<std::int8_t> season_codes;
  for (std::size_t i = 0; i < n; ++i) {
    // A negative season code marks a row without a usable date or season. Testing it first also
    // means that the weekday code of such a row is never used as an index. With a missing target
    // in row 1 and code -1 in row 2 of four otherwise usable rows, rows 0 and 3 remain.
    if (seasons[i] < 0 || gaps.data()[i]) continue;
    // The three lists grow together, once per kept row, so they stay equally long and aligned.
    rows.push_back(static_cast<std::int64_t>(i));
    weekday_column.append(weekday_names[weekdays[i]]);
    season_codes.push_back(seasons[i]);
  }
  py::object pd = m.attr("pd");
  py::list categories;
  for (const char* name : season_names) categories.append(name);
  py::dict columns;
  // The explicit object type keeps this a text column even when no row is left; numpy would make
  // an empty list a float array.
  columns[col_weekday] = m.attr("np").attr("array")(weekday_column, py::arg("dtype") = "object");
  // Codes are positions in season_names, so that array must keep the order in which the core
  // numbers the seasons. Seasons absent from the data remain as categories.
  columns[col_season] = pd.attr("Categorical").attr("from_codes")(bridge::to_array(std::move(season_codes)),
                                                                 py::arg("categories") = categories,
                                                                 py::arg("ordered") = true);
  // `iloc` picks by position, and dropping the old labels numbers the result from 0: kept rows 0
  // and 3 become 0 and 1.
  columns[b.target] =
      target.attr("iloc")[bridge::to_array(std::move(rows))].attr("reset_index")(py::arg("drop") = true);
  return pd.attr("DataFrame")(columns);
}

}  // namespace

py::object boxplots_seasons(py::module_& m, py::object self) {
  const Bound b(self);
  py::object rows = plotted_rows(m, b);
  // Created after the rows are ready, so a refused column leaves no empty figure registered with
  // pyplot. The returned figure stays registered there until it is closed.
  py::tuple figure_and_axes =
      m.attr("plt").attr("subplots")(py::arg("figsize") = py::make_tuple(box_figure_width, box_figure_height));
  py::object figure = figure_and_axes[0], axes = figure_and_axes[1];
  m.attr("sns").attr("boxplot")(py::arg("data") = rows, py::arg("x") = col_weekday, py::arg("y") = b.target,
                                py::arg("hue") = col_season, py::arg("linewidth") = box_line_width,
                                py::arg("ax") = axes);
  // Title and axis texts follow the drawing because seaborn labels the axes with the column names
  // itself.
  axes.attr("set_title")(title_season_boxes);
  axes.attr("set_xlabel")(label_weekday);
  axes.attr("set_ylabel")(text(label_count) + b.use_case);
  // Replaces seaborn's legend, and needs the boxes drawn first to find its entries. The anchor (1,
  // 1) is the top right corner of the axes.
  axes.attr("legend")(py::arg("bbox_to_anchor") = py::make_tuple(1, 1));
  return figure;
}

}  // namespace trend_atlas
