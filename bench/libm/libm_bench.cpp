// The float functions of kv_libm (evaluated in double, rounded once) against
// the C library's float functions they replace, over the argument ranges the
// synthesizer and the speech voice use; and the double sine and cosine that
// the camera uses against the C library's.
#include <benchmark/benchmark.h>

#include "libm/kv_libm.h"
#include "libm/kv_trig.h"

#include <cmath>
#include <vector>

namespace {

template <typename T>
std::vector<T> arguments(T lo, T hi) {
    std::vector<T> x(1024);
    for (size_t i = 0; i < x.size(); ++i) x[i] = lo + (hi - lo) * static_cast<T>(i) / T(1023);
    return x;
}

// Both sides are called through a pointer, so neither is inlined into the loop.
template <typename T>
void unary(benchmark::State& state, T (*F)(T), T lo, T hi) {
    const std::vector<T> x = arguments(lo, hi);
    for (auto _ : state) {
        T sum = 0;
        for (T v : x) sum += F(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}

void binary(benchmark::State& state, float (*F)(float, float)) {
    const std::vector<float> x = arguments(0.01f, 1.0f);
    const std::vector<float> y = arguments(-2.0f, 2.0f);
    for (auto _ : state) {
        float sum = 0.0f;
        for (size_t i = 0; i < x.size(); ++i) sum += F(x[i], y[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}

float c_exp2f(float x) { return ::exp2f(x); }
float c_expf(float x) { return ::expf(x); }
float c_sinf(float x) { return ::sinf(x); }
float c_cosf(float x) { return ::cosf(x); }
float c_atanf(float x) { return ::atanf(x); }
float c_powf(float x, float y) { return ::powf(x, y); }

BENCHMARK_CAPTURE(unary, exp2f_c_library, c_exp2f, -11.0f, 7.0f);
BENCHMARK_CAPTURE(unary, exp2f_kv_libm, kvm::exp2f, -11.0f, 7.0f);
BENCHMARK_CAPTURE(unary, expf_c_library, c_expf, -2.0f, 0.0f);
BENCHMARK_CAPTURE(unary, expf_kv_libm, kvm::expf, -2.0f, 0.0f);
BENCHMARK_CAPTURE(unary, sinf_c_library, c_sinf, 0.0f, 3.2f);
BENCHMARK_CAPTURE(unary, sinf_kv_libm, kvm::sinf, 0.0f, 3.2f);
BENCHMARK_CAPTURE(unary, cosf_c_library, c_cosf, 0.0f, 3.2f);
BENCHMARK_CAPTURE(unary, cosf_kv_libm, kvm::cosf, 0.0f, 3.2f);
BENCHMARK_CAPTURE(unary, atanf_c_library, c_atanf, 0.0f, 8.0f);
BENCHMARK_CAPTURE(unary, atanf_kv_libm, kvm::atanf, 0.0f, 8.0f);
BENCHMARK_CAPTURE(binary, powf_c_library, c_powf);
BENCHMARK_CAPTURE(binary, powf_kv_libm, kvm::powf);

// Double: a camera's angles, a few turns either way, and large ones (a yaw
// that has turned for hours, or any float).
double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }

BENCHMARK_CAPTURE(unary, sin_c_library, c_sin, -8.0, 8.0);
BENCHMARK_CAPTURE(unary, sin_kv_libm, kvm::sin, -8.0, 8.0);
BENCHMARK_CAPTURE(unary, cos_c_library, c_cos, -8.0, 8.0);
BENCHMARK_CAPTURE(unary, cos_kv_libm, kvm::cos, -8.0, 8.0);
BENCHMARK_CAPTURE(unary, sin_large_c_library, c_sin, 1e6, 1e30);
BENCHMARK_CAPTURE(unary, sin_large_kv_libm, kvm::sin, 1e6, 1e30);

// The camera's view direction from a yaw and a pitch: before, four calls of
// the C library; now two of kvm::sincos.
struct Angles {
    std::vector<double> yaw = arguments(-8.0, 8.0), pitch = arguments(-1.570795, 1.570795);
};

void BM_ViewDirection_c_library(benchmark::State& state) {
    const Angles a;
    for (auto _ : state) {
        double sum = 0.0;
        for (size_t i = 0; i < a.yaw.size(); ++i) {
            benchmark::DoNotOptimize(a.yaw[i]);
            sum += std::cos(a.yaw[i]) * std::cos(a.pitch[i]) + std::sin(a.pitch[i]) + std::sin(a.yaw[i]) * std::cos(a.pitch[i]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.yaw.size()));
}
BENCHMARK(BM_ViewDirection_c_library);

void BM_ViewDirection_kv_libm(benchmark::State& state) {
    const Angles a;
    for (auto _ : state) {
        double sum = 0.0;
        for (size_t i = 0; i < a.yaw.size(); ++i) {
            benchmark::DoNotOptimize(a.yaw[i]);
            double sy, cy, sp, cp;
            kvm::sincos(a.yaw[i], &sy, &cy);
            kvm::sincos(a.pitch[i], &sp, &cp);
            sum += cy * cp + sp + sy * cp;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.yaw.size()));
}
BENCHMARK(BM_ViewDirection_kv_libm);

}  // namespace
