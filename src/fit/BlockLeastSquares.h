// Least squares of many blocks of equations that share some unknowns (global) and each have
// their own (local): the joint fit's sites, which share the track and the parallax and each
// have their frame and clock. Each block is folded by QR into as many rows as it has unknowns
// once for its coefficients; new right-hand sides then cost a pass of its reflections, and the
// shared unknowns come from a system of a few rows per block however many rows each holds.
#pragma once

#include <Eigen/Dense>

#include <vector>

namespace fit {

// One block's coefficients, local columns first, factorized.
class FoldedBlock {
 public:
  FoldedBlock() = default;
  FoldedBlock(const Eigen::MatrixXd& a, int local);

  int Local() const { return local_; }
  Eigen::Index Rows() const { return rows_; }
  // Its local columns are independent (a block whose own unknowns cannot be told apart makes
  // the system singular).
  bool LocalFullRank() const;
  // Q^T b for a right-hand side of the block's rows: the rows the unknowns reach, and the sum
  // of squares that none reaches. The block's equations weigh `weight` (one over their error)
  // from then on: R, the rows reached and the rest are those of the weighted equations, without
  // folding them again.
  void SetRightHandSide(const Eigen::VectorXd& b, double weight = 1);
  double Weight() const { return weight_; }
  // The coefficients' folded rows: R (as many rows as unknowns, or as the block has rows).
  Eigen::MatrixXd R() const;
  const Eigen::VectorXd& Reached() const { return reached_; }
  double Rest() const { return rest_; }
  // Q^T z over the rows the unknowns reach, for a further column z of the block.
  Eigen::VectorXd Fold(const Eigen::VectorXd& z) const;

 private:
  int local_ = 0;
  Eigen::Index rows_ = 0;
  Eigen::HouseholderQR<Eigen::MatrixXd> qr_;
  bool local_rank_deficient_ = false;
  double weight_ = 1;
  Eigen::VectorXd reached_;
  double rest_ = 0;
};

struct BlockSolution {
  bool ok = false;             // of full rank, with finite numbers
  Eigen::VectorXd global;      // the shared unknowns
  std::vector<Eigen::VectorXd> local;  // each block's own
  double rss = 0;              // the sum of squared residuals
  double dof = 0;              // equations less unknowns
  double Variance() const { return rss / dof; }
  std::vector<double> block_rss;  // each block's share of rss, in the order of the blocks
  // (A^T A)^-1 over the shared unknowns; times Variance(), their covariance.
  Eigen::MatrixXd global_inverse;
  // The same over a block's own unknowns then the shared ones, [local | global].
  Eigen::MatrixXd InverseOf(const FoldedBlock& block) const;
  // The block's equations less its share of the unknowns: its rows less the trace of the hat
  // matrix A (A^T A)^-1 A^T over them (the blocks' add up to dof). `inverse` is InverseOf(block).
  double RedundancyOf(const FoldedBlock& block, const Eigen::MatrixXd& inverse) const;
};

// The solution of all blocks together, each with its right-hand side set.
BlockSolution SolveBlocks(const std::vector<const FoldedBlock*>& blocks, int global);

}  // namespace fit
