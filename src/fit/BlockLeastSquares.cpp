#include "fit/BlockLeastSquares.h"

#include <cmath>

#include "fit/LeastSquares.h"

namespace fit {

namespace {

// A local column whose part independent of the block's other local columns is smaller than
// this share of its length says nothing of its own.
constexpr double LocalRankTolerance = 1e-9;

Eigen::Index Folded(Eigen::Index rows, Eigen::Index columns) { return std::min(rows, columns); }

}  // namespace

FoldedBlock::FoldedBlock(const Eigen::MatrixXd& a, int local) : local_(local), rows_(a.rows()), qr_(a) {
  // The local columns' lengths, kept in the diagonal test below.
  for (int j = 0; j < local_; ++j) {
    const double length = a.col(j).norm();
    const double kept = j < Folded(rows_, a.cols()) ? std::fabs(qr_.matrixQR()(j, j)) : 0;
    if (!(kept > LocalRankTolerance * length)) local_rank_deficient_ = true;
  }
}

bool FoldedBlock::LocalFullRank() const { return !local_rank_deficient_ && rows_ >= local_; }

void FoldedBlock::SetRightHandSide(const Eigen::VectorXd& b, double weight) {
  weight_ = weight;
  const Eigen::VectorXd folded = qr_.householderQ().adjoint() * b;
  const Eigen::Index m = Folded(rows_, qr_.cols());
  reached_ = weight_ * folded.head(m);
  rest_ = weight_ * weight_ * folded.tail(rows_ - m).squaredNorm();
}

Eigen::MatrixXd FoldedBlock::R() const {
  const Eigen::Index m = Folded(rows_, qr_.cols());
  return weight_ * Eigen::MatrixXd(qr_.matrixQR().topRows(m).triangularView<Eigen::Upper>());
}

Eigen::VectorXd FoldedBlock::Fold(const Eigen::VectorXd& z) const {
  const Eigen::VectorXd folded = qr_.householderQ().adjoint() * z;
  return weight_ * folded.head(Folded(rows_, qr_.cols()));
}

BlockSolution SolveBlocks(const std::vector<const FoldedBlock*>& blocks, int global) {
  BlockSolution s;
  Eigen::Index height = 1, equations = 0, locals = 0;
  for (const FoldedBlock* b : blocks) {
    if (!b->LocalFullRank()) return s;
    height += std::max<Eigen::Index>(b->R().rows() - b->Local(), 0);
    equations += b->Rows();
    locals += b->Local();
  }
  // Each block's rows below its own unknowns, over the shared ones; one more row carries the
  // sum of squares that no unknown reaches, so that the solution's holds every equation's.
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(height, global);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(height);
  Eigen::Index top = 0;
  double rest = 0;
  for (const FoldedBlock* b : blocks) {
    const Eigen::MatrixXd r = b->R();
    const Eigen::Index below = r.rows() - b->Local();
    if (below > 0) {
      a.block(top, 0, below, global) = r.block(b->Local(), b->Local(), below, global);
      rhs.segment(top, below) = b->Reached().segment(b->Local(), below);
      top += below;
    }
    rest += b->Rest();
  }
  rhs(top) = std::sqrt(rest);
  const LeastSquares shared = SolveLeastSquares(a, rhs, equations - locals);
  if (!shared.ok) return s;
  s.global = shared.x;
  s.rss = shared.rss;
  s.dof = shared.dof;

  // (A^T A)^-1 of the scaled, permuted columns is R^-1 R^-T.
  const Eigen::MatrixXd r_inverse =
      shared.qr.matrixR().topLeftCorner(global, global).triangularView<Eigen::Upper>().solve(
          Eigen::MatrixXd::Identity(global, global));
  const Eigen::MatrixXd permuted = r_inverse * r_inverse.transpose();
  const auto& at = shared.qr.colsPermutation().indices();
  s.global_inverse.resize(global, global);
  for (int i = 0; i < global; ++i) {
    for (int j = 0; j < global; ++j)
      s.global_inverse(at(i), at(j)) = permuted(i, j) / (shared.norms(at(i)) * shared.norms(at(j)));
  }

  for (const FoldedBlock* b : blocks) {
    const int l = b->Local();
    const Eigen::MatrixXd r = b->R();
    const Eigen::VectorXd own = b->Reached().head(l) - r.block(0, l, l, global) * s.global;
    s.local.push_back(r.topLeftCorner(l, l).triangularView<Eigen::Upper>().solve(own));
    Eigen::VectorXd x(l + global);
    x << s.local.back(), s.global;
    s.block_rss.push_back((b->Reached() - r * x).squaredNorm() + b->Rest());
  }
  s.ok = s.global.allFinite();
  for (const Eigen::VectorXd& x : s.local) s.ok = s.ok && x.allFinite();
  return s;
}

Eigen::MatrixXd BlockSolution::InverseOf(const FoldedBlock& block) const {
  const int l = block.Local();
  const Eigen::Index g = global_inverse.rows();
  const Eigen::MatrixXd r = block.R();
  const auto r_ll = r.topLeftCorner(l, l).triangularView<Eigen::Upper>();
  const Eigen::MatrixXd r_ll_inverse = r_ll.solve(Eigen::MatrixXd::Identity(l, l));
  // The local unknowns are R_LL^-1 (c_L - R_LG x_G): their spread is their own and the shared
  // unknowns' carried through W = R_LL^-1 R_LG.
  const Eigen::MatrixXd w = r_ll_inverse * r.block(0, l, l, g);
  Eigen::MatrixXd inverse(l + g, l + g);
  inverse.topLeftCorner(l, l) =
      r_ll_inverse * r_ll_inverse.transpose() + w * global_inverse * w.transpose();
  inverse.topRightCorner(l, g) = -w * global_inverse;
  inverse.bottomLeftCorner(g, l) = inverse.topRightCorner(l, g).transpose();
  inverse.bottomRightCorner(g, g) = global_inverse;
  return inverse;
}

double BlockSolution::RedundancyOf(const FoldedBlock& block, const Eigen::MatrixXd& inverse) const {
  // The block's rows of A are Q R: the trace of Q R H R^T Q^T over them is that of R H R^T.
  const Eigen::MatrixXd r = block.R();
  return static_cast<double>(block.Rows()) - (r * inverse).cwiseProduct(r).sum();
}

}  // namespace fit
