#pragma once
// The module's names, chart texts, result keys and log lines.

namespace trend_atlas {

inline constexpr const char* module_name = "vesmira.datavisualization.trendAtlas";
inline constexpr const char* class_name = "trendAtlas";
inline constexpr const char* title_colour = "red";
inline constexpr double histogram_bargap = 0.2;

// Line, mirror and distribution charts.
inline constexpr const char* title_trend = "Andamento ";
inline constexpr const char* title_join = " - ";
inline constexpr const char* title_mirror_tail = " (mirror plot)";
inline constexpr const char* title_distribution_head = "Distribuzione di frequenza serie temporale <br> (";
inline constexpr const char* title_distribution_join = "-";
inline constexpr const char* title_distribution_tail = ")";
inline constexpr const char* label_date = "data";
inline constexpr const char* line_colour = "blue";
inline constexpr const char* mirror_colour = "green";
inline constexpr int series_chart_width = 800;
inline constexpr int series_chart_height = 500;

// Weekday and month profiles.
inline constexpr const char* label_weekday = "Giorno della settimana";
inline constexpr const char* label_month = "Mese";
inline constexpr const char* label_requests = "Richieste ";
inline constexpr const char* title_requests = "Numero di richieste ";
inline constexpr const char* title_weekday_tail = " per giorno della settimana - ";
inline constexpr const char* title_month_tail = " per mese - ";

// Weekday-season box plots.
inline constexpr const char* col_weekday = "weekday";
inline constexpr const char* col_season = "season";
inline constexpr const char* season_names[] = {"Spring", "Summer", "Fall", "Winter"};
inline constexpr const char* weekday_names[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                "Friday", "Saturday", "Sunday"};
inline constexpr const char* title_season_boxes = "Effetti settimanali-stagionali";
inline constexpr const char* label_count = "Numero ";
inline constexpr double box_figure_width = 10;
inline constexpr double box_figure_height = 5;
inline constexpr int box_line_width = 1;

// Autocorrelation chart.
inline constexpr const char* title_acf_detrended = "Autocorrelazione (detrendizzata)";
inline constexpr const char* title_acf = "Autocorrelazione";
inline constexpr const char* label_lag = "Lag";
inline constexpr const char* label_acf = "Autocorrelazione";
inline constexpr long default_lags = 50;

// Additive decomposition.
inline constexpr const char* col_ds = "ds";
inline constexpr const char* col_y = "y";
inline constexpr const char* col_trend = "trend";
inline constexpr const char* col_weekly = "weekly";

// Stationarity report.
inline constexpr double significance = 0.05;
inline constexpr const char* report_df_head =
    "Dickey-Fuller Test:\nSe p-value > 0.05: NON-stazionario\nSe p-value < 0.05: stazionario\n";
inline constexpr const char* report_kpss_head =
    "KPSS Test:\nSe p-value > 0.05: stazionario\nSe p-value < 0.05: NON-stazionario\n";
// A test's block: its head, its p-value and whether it finds the series stationary.
inline constexpr const char* report_block = "{}p-value={}, Stazionario: {}\n\n";
inline constexpr const char* report = "{}{}Risultato dei test: {}";
inline constexpr const char* verdict_trend_stationary = "trend stazionario";
inline constexpr const char* verdict_difference_stationary = "differenza stazionaria";
inline constexpr const char* adf_autolag = "AIC";
inline constexpr const char* kpss_regression = "ct";
inline constexpr const char* kpss_lags = "auto";

// Analysis run: granularity, result keys and log lines.
inline constexpr const char* daily = "D";
inline constexpr long min_rows_for_acf = 5;  // the chart needs more rows than this
inline constexpr long max_lags = 365;
inline constexpr const char* key_series = "serie_temporale";
inline constexpr const char* key_profiles = "aggregazioni";
inline constexpr const char* key_acf = "autocorrelazione";
inline constexpr const char* key_stationarity = "test_stazionarietà";
inline constexpr const char* key_decomposition = "decomposizione_additiva";
inline constexpr const char* key_trend = "trend";
inline constexpr const char* key_seasonality = "seasonality";
inline constexpr const char* key_visualizations = "visualizations";

struct StepLines {
  const char* start;
  const char* done;
};
inline constexpr StepLines step_series{"START elaborate time series plot and time series mirror plot",
                                       "DONE elaborate time series plot and time series mirror plot"};
inline constexpr StepLines step_distribution{"START distribution plot", "DONE distribution plot"};
inline constexpr StepLines step_profiles{"START elaborate plot for day of week and for mount of year",
                                         "DONE elaborate plot for day of week and for mount of year"};
inline constexpr StepLines step_season_boxes{"START weekly-seasonal plot", "DONE weekly-seasonal plot"};
inline constexpr StepLines step_acf{"START autocorrelation plot", "DONE autocorrelation plot"};
inline constexpr StepLines step_stationarity{"START stationarity test", "DONE stationarity test"};
inline constexpr StepLines step_decomposition{"START additive decomposition", "DONE additive decomposition"};

}  // namespace trend_atlas
