"""The per-node work of bench_prophet_experiment.py, in a module of its own so that
every engine pickles it by reference, as the package's own tasks are."""
import lightgbm
import numpy as np
import pandas as pd
from prophet import Prophet

GRID_CHOICES = [
    {"changepoint_prior_scale": c, "seasonality_mode": s}
    for c in (0.01, 0.5)
    for s in ("additive", "multiplicative")
]
LAGS = (1, 2, 3, 7, 14)
LGBM_PARAMS = {"n_estimators": 60, "num_leaves": 15, "learning_rate": 0.1, "verbose": -1}


def prophet_node(node, train, val, test):
    """The Prophet work of one series: search, final fit, forecast of the test dates."""
    best, best_error = None, np.inf
    for combo in GRID_CHOICES:
        model = Prophet(**combo, uncertainty_samples=0)
        model.fit(train)
        yhat = model.predict(val[["ds"]])["yhat"].clip(lower=0).to_numpy()  # booking counts, as the package
        error = np.sqrt(np.mean((val["y"].to_numpy() - yhat) ** 2))
        if error < best_error:
            best, best_error = combo, error
    final = Prophet(**best, interval_width=0.95)
    final.fit(pd.concat([train, val]))
    return final.predict(test[["ds"]]).assign(id_pred=node)


def lag_frame(y):
    frame = pd.DataFrame({f"lag{k}": np.roll(y, k) for k in LAGS})
    frame["weekday"] = np.arange(len(y)) % 7
    return frame.iloc[max(LAGS):], y[max(LAGS):]


def lightgbm_node(y, holdout, threads):
    """One node: a LightGBM regression on lag features, scored on the last `holdout` days."""
    X, target = lag_frame(y)
    model = lightgbm.LGBMRegressor(**LGBM_PARAMS, num_threads=threads)
    model.fit(X.iloc[:-holdout], target[:-holdout])
    return float(np.sqrt(np.mean((model.predict(X.iloc[-holdout:]) - target[-holdout:]) ** 2)))
