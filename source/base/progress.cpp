// The logarithmic integral and the fraction of a prime range done.
#include "base/progress.h"

#include <cmath>

double log_integral(double x) {
  if (!(x >= 2.0)) return 0.0;
  // li(x) = gamma + ln ln x + sqrt(x) * sum_{n>=1} (-1)^(n-1) (ln x)^n /
  // (n! 2^(n-1)) * sum_{k=0}^{floor((n-1)/2)} 1/(2k+1): converges for every x,
  // about 2 ln x terms for full double precision.
  const double gamma = 0.57721566490153286061;
  double L = std::log(x);
  double sum = 0.0, term = 1.0, inner = 0.0;
  for (int n = 1; n < 400; n++) {
    term *= L / n;  // L^n / n!
    if ((n - 1) % 2 == 0) inner += 1.0 / n;
    double t = ((n & 1) ? 1.0 : -1.0) * term / std::ldexp(1.0, n - 1) * inner;
    sum += t;
    if (std::fabs(t) < 1e-17 * std::fabs(sum) && n > 2 * L) break;
  }
  return gamma + std::log(L) + std::sqrt(x) * sum;
}

double fraction_done(uint64_t p_lo, uint64_t p_hi, uint64_t p) {
  if (p_hi <= p_lo || p >= p_hi) return 1.0;
  if (p <= p_lo) return 0.0;
  double lo = log_integral((double)p_lo), hi = log_integral((double)p_hi);
  if (!(hi > lo)) return (double)(p - p_lo) / (double)(p_hi - p_lo);
  double f = (log_integral((double)p) - lo) / (hi - lo);
  return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}
